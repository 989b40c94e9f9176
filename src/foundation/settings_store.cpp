/*
 * Keeps registry-like keys and values in a text file: a version line, keys in brackets, lines of
 * the form name=type:data, and a closing End line. ReadSettingsFile fetches the bytes and
 * ParseSettingsText turns them into a SettingsFile, either refusing the whole text or skipping
 * single lines. Callers look up and change that copy in memory, and WriteSettingsFile formats it
 * into a temporary file that is renamed over the old one. The path is worked out from the
 * environment at each call, and the warning sink is the one piece of state that lasts between
 * calls.
 */
#include "foundation/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace foundation {
namespace {

constexpr std::string_view kMagic = "Q7Settings";

// While this is null, SettingsWarning prints to stderr through DefaultSink.
SettingsWarningSink warningSink_ = nullptr;

// Accepts both cases, though the writer produces lower case. The -1 for other characters lets
// callers test the sign of each digit before combining them.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789abcdef";

// Key and value names compare as the registry compares them: without
// regard to the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folding by hand gives the same answer in every locale; bytes outside A to Z compare as they
    // are.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// '=' would end the name early in a value line and brackets would confuse a key line, while a
// backslash is allowed because key paths contain it. Only the parser applies this test: names
// passed to create and set must keep to it themselves, or the saved lines will be skipped on
// loading.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative; the cast makes both range tests treat
    // them as large values.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '=' || c == '[' || c == ']') return false;
  }
  return true;
}

// On failure `data` may already hold the bytes read so far, so the caller must discard it. The
// same goes for ParseBinary.
bool ParseString(std::string_view payload, std::vector<uint8_t>& data) {
  // At least two characters are needed, or a lone quote would serve as both the opening and the
  // closing one.
  if (payload.size() < 2 || payload.front() != '"' || payload.back() != '"') return false;
  payload = payload.substr(1, payload.size() - 2);
  for (size_t i = 0; i < payload.size(); ++i) {
    char c = payload[i];
    if (c == '"') return false;
    if (c != '\\') {
      data.push_back(static_cast<uint8_t>(c));
      continue;
    }
    // Catches a backslash just before the closing quote, which leaves nothing to escape.
    if (++i >= payload.size()) return false;
    char e = payload[i];
    if (e == '\\' || e == '"') {
      data.push_back(static_cast<uint8_t>(e));
    } else if (e == 'x') {
      // `i` stands on the x, so the x and its two digits need three characters from here on.
      if (payload.size() - i < 3) return false;
      int hi = HexDigit(payload[i + 1]);
      int lo = HexDigit(payload[i + 2]);
      if (hi < 0 || lo < 0) return false;
      data.push_back(static_cast<uint8_t>(hi * 16 + lo));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool ParseDword(std::string_view payload, std::vector<uint8_t>& data) {
  if (payload.size() != 8) return false;
  uint32_t v = 0;
  for (char c : payload) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  // The text has the highest digit first but the data the lowest byte first: "00000400" becomes 00
  // 04 00 00.
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return true;
}

bool ParseBinary(std::string_view payload, std::vector<uint8_t>& data) {
  // A binary value without bytes is valid; FormatSettingsText writes it as "hex:" with nothing
  // after it.
  if (payload.empty()) return true;
  // "hh" followed by ",hh" any number of times.
  if ((payload.size() + 1) % 3 != 0) return false;
  // The length test above makes each step find two digits, so i + 1 stays in range: "01,02,03" has
  // 8 characters and i takes the values 0, 3 and 6.
  for (size_t i = 0; i < payload.size(); i += 3) {
    if (i > 0 && payload[i - 1] != ',') return false;
    int hi = HexDigit(payload[i]);
    int lo = HexDigit(payload[i + 1]);
    if (hi < 0 || lo < 0) return false;
    data.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Writes what ParseString reads back byte for byte. Escaping control bytes keeps a line break
// inside a value from splitting its line, and bytes from 0x7F up are escaped too, so C3 A9 is
// written as \xc3\xa9.
void AppendString(std::string& out, const std::vector<uint8_t>& data) {
  out += '"';
  for (uint8_t b : data) {
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b >= 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '"';
}

void DefaultSink(const std::string& message) { std::fprintf(stderr, "q7: %s\n", message.c_str()); }

// A variable that is set but empty counts as not set.
std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && v[0] != '\0') ? std::string(v) : std::string();
}

// Creates each leading part in turn: for "/home/a" it tries "/home" and then "/home/a", passing
// over the empty part before the first slash.
bool MakeDirectories(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  // mkdir also reports EEXIST when an ordinary file has the name, so the final check makes sure
  // that a directory is there.
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The pointer refers to an element of `values` and should not be kept across a change to that
// list.
const SettingsValue* SettingsKey::find(std::string_view valueName) const {
  for (const auto& v : values) {
    if (SameName(v.name, valueName)) return &v;
  }
  return nullptr;
}

// A value already present is replaced where it stands, keeping its place in the file and the
// spelling of its name; a new one goes to the end.
void SettingsKey::set(std::string_view valueName, SettingsType type, std::vector<uint8_t> data) {
  for (auto& v : values) {
    if (SameName(v.name, valueName)) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values.push_back(SettingsValue{std::string(valueName), type, std::move(data)});
}

SettingsKey* SettingsFile::find(std::string_view keyName) {
  for (auto& k : keys) {
    if (SameName(k.name, keyName)) return &k;
  }
  return nullptr;
}

const SettingsKey* SettingsFile::find(std::string_view keyName) const {
  for (const auto& k : keys) {
    if (SameName(k.name, keyName)) return &k;
  }
  return nullptr;
}

// An existing key is returned with its values, so this never empties one.
SettingsKey& SettingsFile::create(std::string_view keyName) {
  if (SettingsKey* k = find(keyName)) return *k;
  keys.push_back(SettingsKey{std::string(keyName), {}});
  return keys.back();
}

// Removing the first match is enough, because create and the parser do not add a second key with
// the same name.
bool SettingsFile::remove(std::string_view keyName) {
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (SameName(it->name, keyName)) {
      keys.erase(it);
      return true;
    }
  }
  return false;
}

// A true result can still come with lines left out, so callers that care must look at
// error.skipped. A false result leaves `out` without keys.
bool ParseSettingsText(std::string_view text, SettingsFile& out, SettingsParseError& error) {
  out.keys.clear();
  error = SettingsParseError{};
  auto fail = [&](int line, const char* reason) {
    out.keys.clear();
    error.line = line;
    error.reason = reason;
    return false;
  };
  // A line that cannot be read costs only its own value (or its key's
  // values): the rest of the user's settings stay in use.
  auto skip = [&](int line, const char* reason) {
    // Keeps the place and reason of the first bad line and only counts the later ones.
    if (error.skipped++ == 0) {
      error.line = line;
      error.reason = reason;
    }
  };
  if (text.size() > kSettingsFileMaxBytes) return fail(0, "file too large");
  if (text.find('\0') != std::string_view::npos) return fail(0, "file holds a zero byte");

  bool sawVersion = false;
  bool sawEnd = false;
  SettingsKey* key = nullptr;
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line break runs to the end of the text; `pos` then lands beyond it and
    // ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    // Accepts files saved with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines and comments are passed over before any other rule, so they may stand ahead of
    // the version line and after the end line.
    if (line.empty() || line.front() == ';') continue;

    if (sawEnd) return fail(lineNumber, "text after the end line");
    if (line == "End") {
      if (!sawVersion) return fail(lineNumber, "not a settings file");
      sawEnd = true;
      continue;
    }
    if (!sawVersion) {
      // The length test comes before the index, so the character after the word is read only if it
      // exists. The line needs the 10 characters of the word, a space and at least one more.
      if (line.substr(0, kMagic.size()) != kMagic || line.size() < kMagic.size() + 2 ||
          line[kMagic.size()] != ' ') {
        return fail(lineNumber, "not a settings file");
      }
      std::string_view version = line.substr(kMagic.size() + 1);
      // Compared as text, so a leading zero or a trailing space also refuses the file.
      if (version != std::to_string(kSettingsFileVersion)) {
        return fail(lineNumber, "settings file of another version");
      }
      sawVersion = true;
      continue;
    }

    if (line.front() == '[') {
      // Cleared before the name is judged, so that values under a rejected key line are skipped
      // and do not land in the key before it. With a key given twice, the first one stands and
      // each value of the second counts as skipped.
      key = nullptr;
      std::string_view name =
          line.size() >= 3 && line.back() == ']' ? line.substr(1, line.size() - 2) : "";
      if (name.empty()) {
        skip(lineNumber, "bad key line");
      } else if (!ValidName(name)) {
        skip(lineNumber, "bad key name");
      } else if (out.find(name) != nullptr) {
        skip(lineNumber, "key given twice");
      } else {
        key = &out.create(name);
      }
      continue;
    }

    if (key == nullptr) {
      skip(lineNumber, "value outside a key");
      continue;
    }
    // The first '=' ends the name, so later ones may appear in the data.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      skip(lineNumber, "value line without '='");
      continue;
    }
    std::string_view name = line.substr(0, eq);
    if (!ValidName(name)) {
      skip(lineNumber, "bad value name");
      continue;
    }
    if (key->find(name) != nullptr) {
      skip(lineNumber, "value given twice");
      continue;
    }
    std::string_view rest = line.substr(eq + 1);
    // Only the first colon separates the type, so text such as a path may contain more.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      skip(lineNumber, "value without a type");
      continue;
    }
    std::string_view type = rest.substr(0, colon);
    std::string_view payload = rest.substr(colon + 1);
    std::vector<uint8_t> data;
    SettingsType t;
    bool ok;
    if (type == "sz") {
      t = SettingsType::String;
      ok = ParseString(payload, data);
    } else if (type == "dword") {
      t = SettingsType::Dword;
      ok = ParseDword(payload, data);
    } else if (type == "hex") {
      t = SettingsType::Binary;
      ok = ParseBinary(payload, data);
    } else {
      skip(lineNumber, "unknown value type");
      continue;
    }
    // Whatever a failed parser put into `data` is dropped here.
    if (!ok) {
      skip(lineNumber, "bad value data");
      continue;
    }
    key->values.push_back(SettingsValue{std::string(name), t, std::move(data)});
  }
  if (!sawVersion) return fail(0, "not a settings file");
  // The end line tells a complete file from one cut off at a line end.
  if (!sawEnd) return fail(lineNumber, "file ends early");
  return true;
}

// The result must stay readable by ParseSettingsText, including the End line, without which the
// whole file is refused. A width of 1024 is written as VideoWidth=dword:00000400.
std::string FormatSettingsText(const SettingsFile& file) {
  std::string out = "; q7 settings\n";
  out += kMagic;
  out += ' ';
  out += std::to_string(kSettingsFileVersion);
  out += '\n';
  for (const auto& key : file.keys) {
    out += "\n[";
    out += key.name;
    out += "]\n";
    for (const auto& v : key.values) {
      out += v.name;
      out += '=';
      switch (v.type) {
        case SettingsType::String:
          out += "sz:";
          AppendString(out, v.data);
          break;
        case SettingsType::Dword:
          if (v.data.size() == 4) {
            uint32_t w = uint32_t{v.data[0]} | uint32_t{v.data[1]} << 8 |
                         uint32_t{v.data[2]} << 16 | uint32_t{v.data[3]} << 24;
            // Eight digits and the terminating zero.
            char buf[9];
            std::snprintf(buf, sizeof buf, "%08x", w);
            out += "dword:";
            out += buf;
            break;
          }
          [[fallthrough]];  // a word of another size is kept as bytes
        case SettingsType::Binary:
          out += "hex:";
          for (size_t i = 0; i < v.data.size(); ++i) {
            if (i > 0) out += ',';
            out += kHex[v.data[i] >> 4];
            out += kHex[v.data[i] & 15];
          }
          break;
      }
      out += '\n';
    }
  }
  out += "\nEnd\n";
  return out;
}

// Q7_CONFIG_DIR is used as it stands, while the other two places get a q7 folder of their own.
// With none of the three set the path is empty, which reads as a missing file and makes writing
// fail.
std::string SettingsFilePath() {
  std::string dir = EnvDir("Q7_CONFIG_DIR");
  if (dir.empty()) {
    std::string xdg = EnvDir("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
      dir = xdg + "/q7";
    } else {
      std::string home = EnvDir("HOME");
      if (home.empty()) return {};
      dir = home + "/.config/q7";
    }
  }
  return dir + "/settings.ini";
}

// `error` is not touched when the result is Missing, so callers should pass a fresh one, as those
// here do.
SettingsReadStatus ReadSettingsFile(SettingsFile& out, SettingsParseError& error) {
  out.keys.clear();
  const std::string path = SettingsFilePath();
  if (path.empty()) return SettingsReadStatus::Missing;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return SettingsReadStatus::Missing;
  std::string text;
  char buf[4096];
  size_t n;
  bool tooLarge = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before appending, so the text held in memory never exceeds the limit, however long
    // the file is.
    if (text.size() + n > kSettingsFileMaxBytes) {
      tooLarge = true;
      break;
    }
    text.append(buf, n);
  }
  // Must be asked before fclose, after which the stream may no longer be used.
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (tooLarge) {
    error = {0, "file too large"};
    return SettingsReadStatus::Refused;
  }
  if (readError) {
    error = {0, "file cannot be read"};
    return SettingsReadStatus::Refused;
  }
  if (!ParseSettingsText(text, out, error)) return SettingsReadStatus::Refused;
  return SettingsReadStatus::Ok;
}

namespace {

// A file the game could not read whole holds what the user wrote by hand
// or what another version stored; it is never replaced unseen. It moves to
// "<file>.bad" (replacing an older one) before the new file takes its place.
bool KeepUnreadFileAside(const std::string& path) {
  // Reads the file again, so the decision rests on what is on disk now and not on what the caller
  // read earlier.
  SettingsFile current;
  SettingsParseError error;
  const SettingsReadStatus status = ReadSettingsFile(current, error);
  if (status == SettingsReadStatus::Missing) return true;
  // A file with skipped lines parses as Ok but is still set aside, because those lines are absent
  // from the text that replaces it.
  if (status == SettingsReadStatus::Ok && error.skipped == 0) return true;
  const std::string aside = path + ".bad";
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    SettingsWarning("settings file " + path + " could not be read whole and cannot be kept as " +
                    aside + "; it is left as it is");
    // False makes WriteSettingsFile give up and delete its temporary file.
    return false;
  }
  SettingsWarning("settings file " + path + " could not be read whole; the file as it was is kept as " +
                  aside);
  return true;
}

}  // namespace

bool WriteSettingsFile(const SettingsFile& file) {
  const std::string path = SettingsFilePath();
  if (path.empty()) return false;
  // The path ends in "/settings.ini", so a slash is always found.
  if (!MakeDirectories(path.substr(0, path.rfind('/')))) return false;
  // One temporary name per process, so that two running copies never
  // write into the same temporary file.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  const std::string text = FormatSettingsText(file);
  // O_TRUNC empties a file left by an earlier process that had the same number.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from `done`. An interrupted call is
  // repeated; another error leaves `done` short, which fails the test below.
  while (done < text.size()) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  // The data is forced to disk before the rename, so that a crash does not leave the final name on
  // a file whose contents never arrived.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  // The old file is moved aside only once the new text is complete on disk.
  if (ok) ok = KeepUnreadFileAside(path);
  // Both names are in the same directory, so the rename replaces the old file in one step, and a
  // reader finds either the old text or the new.
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

void SetSettingsWarningSink(SettingsWarningSink sink) { warningSink_ = sink; }

void SettingsWarning(const std::string& message) {
  (warningSink_ != nullptr ? warningSink_ : DefaultSink)(message);
}

}  // namespace foundation
