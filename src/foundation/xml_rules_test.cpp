// The reader against a plain reading of its rules (xml.h), one rule at a
// time on string views, over random documents made of the pieces the
// rules are about: both must give the same tree for every document. The
// reader's scans, in-place cuts and tag splitting are fast paths of these
// rules; a difference names the document that shows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml.h"

namespace foundation {
namespace {

// Compares two independent readings of the same text. PlainParse cuts and normalises the text,
// then walks it with a stack of open elements, passing tags to ReadTag and character data to
// Decode. The test joins random pieces into documents, runs PlainParse and XmlParse on each,
// flattens both trees with the two Describe overloads and compares the strings. The plain side
// takes only the node kinds and kXmlMaxDepth from xml.h, so a reading rule changed in the reader
// has to be changed here as well.
constexpr size_t npos = std::string_view::npos;

// A tree as the plain reading builds it.
struct PlainNode {
  int32_t kind = kXmlElement;
  // An element's name, decoded character data, or the raw content of a comment, processing
  // instruction or CDATA section.
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Held by pointer so that a node stays put when this vector grows; PlainParse keeps raw pointers
  // to open elements.
  std::vector<std::unique_ptr<PlainNode>> children;
};

// Makes a single pass and never rescans its output: "&amp;lt;" becomes "&lt;", not "<".
std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    // "&#N;" with one to four digits naming 9, 10 or 13.
    size_t digits = 0;
    int n = 0;
    // Stops after four digits, so "&#0013;" gives n = 13, while in "&#00010;" a digit stands where
    // the ";" must be and the reference stays as written.
    while (digits < 4 && 1 + digits < rest.size() && rest[1 + digits] >= '0' &&
           rest[1 + digits] <= '9') {
      n = n * 10 + (rest[1 + digits] - '0');
      ++digits;
    }
    if (rest.size() >= 3 && rest[0] == '#' && digits > 0 && 1 + digits < rest.size() &&
        rest[1 + digits] == ';' && (n == 9 || n == 10 || n == 13)) {
      out += static_cast<char>(n);
      i += 1 + 1 + digits + 1;
      continue;
    }
    bool entity = false;
    for (auto [name, c] : {std::pair<std::string_view, char>{"lt;", '<'}, {"gt;", '>'},
                           {"quot;", '"'}, {"apos;", '\''}, {"amp;", '&'}}) {
      if (rest.starts_with(name)) {
        out += c;
        i += 1 + name.size();
        entity = true;
        break;
      }
    }
    // Only the "&" is copied here; the characters after it go through the loop as ordinary text.
    if (!entity) {
      out += '&';
      ++i;
    }
  }
  return out;
}

std::string Without(std::string_view text, std::string_view drop) {
  std::string out;
  for (char c : text) {
    if (drop.find(c) == npos) out += c;
  }
  return out;
}

// The position just past the terminator, or the end of the text when it is missing, which is how
// an unclosed construct swallows the rest.
size_t PastOrEnd(std::string_view text, std::string_view terminator, size_t from) {
  const size_t at = text.find(terminator, from);
  return at == npos ? text.size() : at + terminator.size();
}

void ReadTag(std::string_view inside, PlainNode& element) {
  const std::string view = Without(inside, "\n\t");
  const size_t blank = view.find(' ');
  element.text = view.substr(0, blank);
  if (blank == npos) return;
  std::string_view rest = std::string_view(view).substr(blank + 1);
  for (;;) {
    const size_t eq = rest.find('=');
    if (eq == npos) return;
    // Whatever stands between "=" and the next quote is skipped, even another name: in "a x=1
    // y="2"" the only attribute is x with value 2. With no quote left, as in "a x=1", the value is
    // the remainder, 1.
    const size_t open = rest.find_first_of("'\"", eq + 1);
    const size_t first = open == npos ? eq + 1 : open + 1;
    // Looks for the same quote character that opened the value, so the other kind may appear
    // inside it.
    const size_t close = open == npos ? npos : rest.find(rest[open], first);
    const size_t last = close == npos ? rest.size() : close;
    element.attributes.emplace_back(Without(rest.substr(0, eq), " \t\n"),
                                    Decode(rest.substr(first, last - first)));
    if (close == npos) return;
    rest.remove_prefix(close + 1);
  }
}

// nullptr where the reader gives none.
std::unique_ptr<PlainNode> PlainParse(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // Tested before anything is dropped, so a text holding just a declaration still gives a ROOT
  // without children, not nullptr.
  if (text.find('<') == npos) return nullptr;
  const size_t lt = text.find('<');
  if (text.size() - lt >= 3 && text[lt + 1] == '?' && (text[lt + 2] == 'x' || text[lt + 2] == 'X')) {
    // The search starts at the beginning of the text, so characters ahead of the declaration are
    // dropped with it.
    text.remove_prefix(PastOrEnd(text, "?>", 0));
  }
  if (const size_t doctype = text.find("<!DOCTYPE"); doctype != npos) {
    const size_t gt = text.find('>', doctype);
    const size_t bracket = text.find('[', doctype);
    // A "[" before the first ">" means the type has an internal part, whose own ">" must not end
    // it: "<!DOCTYPE a [<b>]>" is dropped up to and including "]>".
    const bool internal = bracket != npos && (gt == npos || bracket < gt);
    text.remove_prefix(internal ? PastOrEnd(text, "]>", doctype) : PastOrEnd(text, ">", doctype));
  }
  std::string buf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      buf += text[i];
      continue;
    }
    buf += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }

  auto root = std::make_unique<PlainNode>();
  root->text = "ROOT";
  std::vector<PlainNode*> open = {root.get()};
  size_t pos = 0;
  auto add = [&](int32_t kind, std::string nodeText) {
    auto node = std::make_unique<PlainNode>();
    node->kind = kind;
    node->text = std::move(nodeText);
    open.back()->children.push_back(std::move(node));
    return open.back()->children.back().get();
  };
  auto delimited = [&](size_t skip, std::string_view terminator, int32_t kind) {
    const size_t start = std::min(pos + skip, buf.size());
    // The search begins after the opening mark, so the two cannot overlap: "<!-->" does not close
    // its own comment.
    const size_t found = buf.find(terminator, start);
    add(kind, buf.substr(start, (found == npos ? buf.size() : found) - start));
    pos = found == npos ? buf.size() : found + terminator.size();
  };
  // The stack empties when a closing tag is met at the top level; the remaining text is then
  // ignored.
  while (pos < buf.size() && !open.empty()) {
    const std::string_view rest = std::string_view(buf).substr(pos);
    if (rest[0] != '<') {
      const size_t end = std::min(buf.find('<', pos), buf.size());
      add(kXmlText, Decode(std::string_view(buf).substr(pos, end - pos)));
      pos = end;
    } else if (rest.starts_with("<?")) {
      delimited(2, "?>", kXmlProcessing);
    } else if (rest.starts_with("<!--")) {
      delimited(4, "-->", kXmlComment);
    } else if (rest.starts_with("<![CDATA[")) {
      // Added without Decode, so "&lt;" inside a CDATA section stays as it is.
      delimited(9, "]]>", kXmlText);
    } else {
      // At the top level the name counts as empty, so the window test below accepts anything
      // starting with "</" and ends the document.
      const std::string name = open.back() == root.get() ? "" : open.back()->text;
      if (rest.starts_with("</" + name + ">")) {
        pos += name.size() + 3;
        open.pop_back();
        continue;
      }
      // The next name-length + 3 characters, blanks removed, begin "</name".
      const std::string window(rest.substr(0, name.size() + 3));
      if (Without(window, " \t\n").starts_with("</" + name)) {
        // Only the window is consumed. With "a" open, "</a >" gives the window "</a ", which
        // closes the element and leaves ">" to be read as text of its parent.
        pos += window.size();
        open.pop_back();
        continue;
      }
      const size_t found = buf.find('>', pos);
      const size_t gt = found == npos ? buf.size() : found;
      const bool selfClosing = gt - pos >= 2 && buf[gt - 1] == '/';
      PlainNode* element = add(kXmlElement, "");
      // The slash of a self-closing tag is left out: for "<b/>" at 0, gt is 3 and the inside is
      // the single character "b". An unmatched "</b>" arrives here too and gives an element named
      // "/b".
      ReadTag(std::string_view(buf).substr(pos + 1, gt - pos - 1 - (selfClosing ? 1 : 0)),
              *element);
      pos = found == npos ? buf.size() : gt + 1;
      if (!selfClosing) {
        // The stack includes the root, so 1000 open elements fit and one more is refused;
        // self-closing tags are not counted.
        if (open.size() > static_cast<size_t>(kXmlMaxDepth)) return nullptr;
        open.push_back(element);
      }
    }
  }
  return root;
}

// Kind, text, attributes and children, bracketed so that no two trees
// share a description.
std::string Describe(const PlainNode& node) {
  std::string out = std::to_string(node.kind) + "{" + node.text + "}[";
  for (const auto& [name, value] : node.attributes) out += "{" + name + "}={" + value + "}";
  out += "](";
  for (const auto& child : node.children) out += Describe(*child);
  return out + ")";
}

// Must write exactly the same layout as the overload above, since the test compares the two
// strings.
std::string Describe(const XmlNode* node) {
  std::string out = std::to_string(node->kind) + "{" + node->text + "}[";
  for (const XmlAttribute* a = XmlFirstAttribute(node); a != nullptr; a = XmlNextAttribute(a)) {
    out += std::string("{") + a->name + "}={" + a->value + "}";
  }
  out += "](";
  for (const XmlNode* c = XmlFirstChild(node); c != nullptr; c = XmlNextSibling(c)) {
    out += Describe(c);
  }
  return out + ")";
}

TEST(XmlRules, TheReaderBuildsThePlainReadingsTreeOfRandomDocuments) {
  // Pieces of markup, the characters the rules look at, and tags long
  // enough to be split by the reader's general path.
  const std::vector<std::string> pieces = {
      "<", ">", "/", "</", "/>", " ", "\t", "\n", "\r", "\r\n", "=", "\"", "'", "&", "&amp;",
      "&lt;", "&gt;", "&quot;", "&apos;", "&am", "&#10;", "&#9;", "&#0013;", "&#00010;", "&#65;",
      "a", "b", "ab", "x", "1", "22", "\xC3\xA9", "<a", "</a>", "<b", "</b>", "</ a>", "</a >",
      "<\ta>", "<!--", "-->", "<?", "?>", "<![CDATA[", "]]>", "<!DOCTYPE", "[", "]", "]>",
      "<?xml", "<?XML", "!", "<a x='1' y=\"2\">", "<a x=1>", "<b/>", "</>", "<>",
      std::string(1, '\0'), "<tag" + std::string(70, 'n') + ">",
      "<t a=\"" + std::string(60, 'v') + "&amp;\" b='x'>", " c = \"" + std::string(40, 'w') + "\""};
  // A fixed seed gives the same documents on every run, so a failure can be repeated.
  uint32_t seed = 2024;
  auto random = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are shifted out.
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Every eighth round draws up to 200 pieces, the others up to 30.
    for (uint32_t i = 0, n = 1 + random(round % 8 == 0 ? 200 : 30); i < n; ++i) {
      text += pieces[random(static_cast<uint32_t>(pieces.size()))];
    }
    const std::unique_ptr<PlainNode> plain = PlainParse(text);
    XmlNode* root = XmlParse(text.size(), text.data());
    // Stops the test on a mismatch, because the comparison below dereferences both trees; past it,
    // checking root covers both.
    ASSERT_EQ(root != nullptr, plain != nullptr) << "document: " << text;
    if (root == nullptr) continue;
    EXPECT_EQ(Describe(root), Describe(*plain)) << "document: " << text;
    XmlFreeNode(root);
  }
}

}  // namespace
}  // namespace foundation
