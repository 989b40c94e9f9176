/*
 * Turns a parsed galaxy XML tree into nested script arrays. The native hands its text to the
 * parser, and ImportGalaxyNode then walks the tree recursively, choosing by element name. For an
 * "o", the attributes are first gathered into one struct; the type then picks a layout, a list of
 * fields written in order, and converted children follow where the layout allows them. The
 * returned code travels upward beside the value, and that is how a parent learns that a child was
 * a group and needs a marker.
 */
#include "shell/galaxy_import.h"

#include <array>
#include <cstring>
#include <span>

#include "script/array.h"
#include "script/value_ops.h"

namespace shell {
namespace {

using foundation::XmlNode;
using script::ScriptHeap;
using script::ScriptValue;

// The attributes of one "o". Names are told apart by their first letter,
// a few also by the second, so "type" counts as "t" and "idx" as "id".
struct GalaxyAttributes {
  // The initial values here are what a script sees for an attribute that was not given, so
  // changing one changes the converted arrays.
  int32_t t = kGalaxyNoType;
  int32_t x = 0, y = 0, z = 0;
  int32_t s = 0;
  int32_t r = 0;
  int32_t n = -1;
  int32_t id = 0;
  int32_t i = -1;
  // Split into bytes by C16, C8 and C0, this default gives 68, 68 and 136.
  uint32_t c = 0x444488;
  const char* e = nullptr;  // points into the tree
  int32_t v = 0;
  int32_t m = 0;
  int32_t fc = 0, fn = 0, ff = 0;
  int32_t f = 0;
  int32_t at = 0, aa = 0;
  int32_t a = 0, b = 0, g = 0;
  int32_t abg = 0;  // 1 once any of a, b, g was given
  int32_t gi = -1, gx = -1, gy = -1, gt = -1;
};

// Blanks, an optional sign and decimal digits; anything after is ignored.
// Overlong numbers wrap, as every integer of the system does.
int32_t ParseDecimal(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // A lone sign or a text without digits gives 0.
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t n = 0;
  // Unsigned arithmetic makes the wrap well defined: 99999999999 ends as 1215752191, its remainder
  // modulo 2^32.
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10u + static_cast<uint32_t>(*p - '0');
  // Negating before the cast avoids signed overflow: "-4" gives n = 4, then 4294967292, which
  // converts to -4.
  return static_cast<int32_t>(negative ? 0u - n : n);
}

// Attributes are taken in the order the tree lists them, so when two names share a letter the
// later one wins: t="2" followed by type="8" leaves 8.
GalaxyAttributes ReadAttributes(const XmlNode* element) {
  GalaxyAttributes at;
  for (const foundation::XmlAttribute* a = foundation::XmlFirstAttribute(element); a != nullptr;
       a = foundation::XmlNextAttribute(a)) {
    const char* name = a->name;
    const char* text = a->value;
    if (name == nullptr || text == nullptr) continue;
    // The second letter is read only when there is a first. A one-letter name yields the
    // terminator, which matches no second-letter case and so selects the plain attribute.
    const char second = name[0] != '\0' ? name[1] : '\0';
    switch (name[0]) {
      case 't':
        at.t = ParseDecimal(text);
        break;
      case 'x':
        at.x = ParseDecimal(text);
        break;
      case 'y':
        at.y = ParseDecimal(text);
        break;
      case 'z':
        at.z = ParseDecimal(text);
        break;
      case 's':
        at.s = ParseDecimal(text);
        break;
      case 'r':
        at.r = ParseDecimal(text);
        break;
      case 'n':
        at.n = ParseDecimal(text);
        break;
      case 'i':
        (second == 'd' ? at.id : at.i) = ParseDecimal(text);
        break;
      case 'c':
        // The colour-like triple is written in decimal too: "16711935" is 0xff00ff and is later
        // split into 255, 0 and 255.
        at.c = static_cast<uint32_t>(ParseDecimal(text));
        break;
      case 'e':
        // Only the pointer is kept, so the tree has to outlive these attributes.
        at.e = text;
        break;
      case 'v':
        at.v = ParseDecimal(text);
        break;
      case 'm':
        at.m = ParseDecimal(text);
        break;
      case 'f':
        switch (second) {
          case 'c':
            at.fc = ParseDecimal(text);
            break;
          case 'n':
            at.fn = ParseDecimal(text);
            break;
          case 'f':
            at.ff = ParseDecimal(text);
            break;
          default:
            at.f = ParseDecimal(text);
            break;
        }
        break;
      case 'a':
        // "at" and "aa" must be told apart before the plain "a", because they leave abg untouched.
        if (second == 't') {
          at.at = ParseDecimal(text);
        } else if (second == 'a') {
          at.aa = ParseDecimal(text);
        } else {
          at.a = ParseDecimal(text);
          at.abg = 1;
        }
        break;
      case 'b':
        at.b = ParseDecimal(text);
        at.abg = 1;
        break;
      case 'g':
        switch (second) {
          case 'i':
            at.gi = ParseDecimal(text);
            break;
          case 'x':
            at.gx = ParseDecimal(text);
            break;
          case 'y':
            at.gy = ParseDecimal(text);
            break;
          case 't':
            at.gt = ParseDecimal(text);
            break;
          default:
            at.g = ParseDecimal(text);
            at.abg = 1;
            break;
        }
        break;
      default:
        break;  // other first letters carry nothing
    }
  }
  return at;
}

// One slot of a converted array. Most name an attribute directly; C16, C8 and C0 each take one
// byte of "c", and the last two may store a text instead of a number.
enum class Field : uint8_t {
  T,
  X,
  Y,
  Z,
  S,
  R,
  Id,
  I,
  C16,
  C8,
  C0,
  Fc,
  Fn,
  Ff,
  M,
  N,
  NOrOne,
  At,
  Aa,
  Abg,
  A,
  B,
  G,
  Gi,
  Gx,
  Gy,
  Gt,
  EOrZero,  // "e" as text, else 0
  EOrV,     // "e" as text, else "v"
};

enum class Children : uint8_t {
  None,
  Plain,   // every element child's value in turn
  Marked,  // a group child is preceded by its "s"
};

// The span refers to one of the constant tables below, which live as long as the program, so a
// Layout can be returned by value.
struct Layout {
  std::span<const Field> fields;
  bool hasFlag;  // "f" follows the fields when the import asks for it
  Children children;
};

using enum Field;
// In these tables the order is the format: a field's position is the array index at which scripts
// find it. Inserting or moving one shifts whatever comes after it, including the flag and the
// children.
constexpr Field kLayout1[] = {T, X, Y, R, Id, C16, C8, C0, Fc, Fn, Ff, M};
constexpr Field kLayout2[] = {T, S};
constexpr Field kLayout3[] = {T, X, Y, Z, C16, C8, C0, S};
constexpr Field kLayout4[] = {T, X, Y, Z, S, R};
// Abg stands ahead of A, B and G so that a script can tell zeros that were given from zeros that
// are mere defaults.
constexpr Field kLayout5[] = {T, X, Y, Z, S, R, Abg, A, B, G, Id, N};
constexpr Field kLayout7[] = {T, X, Y, Z, S, R, Id, N};
constexpr Field kLayout8[] = {T, S, I};
constexpr Field kLayout9[] = {T, S, NOrOne};
constexpr Field kLayout17[] = {T, X, Y, Z, S, At, Aa, Abg, A, B, G, Id, N};
constexpr Field kLayout18[] = {T, X, Y, Z, S, R, Gi, Gx, Gy, Gt, Abg, A, B, G, Id, N};
constexpr Field kLayout20[] = {T, X, Y, Z, S, A, B, G, Id, N};
constexpr Field kLayout21[] = {T, X, Y, Z, S, Abg, A, B, G, Id};
constexpr Field kLayout24[] = {T, S, EOrZero};
constexpr Field kLayout26[] = {T, S, EOrV};

// Layouts of every type but the group; an empty field list means no value.
Layout LayoutOf(int32_t t) {
  switch (t) {
    case 1:
      return {kLayout1, true, Children::Plain};
    case 2:
      return {kLayout2, false, Children::None};
    case 3:
      return {kLayout3, true, Children::None};
    case 4:
      return {kLayout4, true, Children::None};
    case 5:
    case 6:
      return {kLayout5, true, Children::Marked};
    case 7:
      return {kLayout7, true, Children::Marked};
    case 8:
      return {kLayout8, false, Children::None};
    case 9:
    case 10:
    case 11:
    case 13:
    case 14:
    case 15:
    case 16:
      return {kLayout9, false, Children::None};
    case 17:
      return {kLayout17, true, Children::None};
    case 18:
      return {kLayout18, true, Children::None};
    case 20:
      return {kLayout20, true, Children::None};
    case 21:
      return {kLayout21, true, Children::None};
    case 24:
      return {kLayout24, false, Children::None};
    case 26:
      return {kLayout26, false, Children::None};
    default:
      // Types without a layout, such as 12 or kGalaxyNoType, end here. ImportObject sees the empty
      // list and stores nothing.
      return {{}, false, Children::None};
  }
}

// Yields the integer for a slot. Texts do not pass through here: ImportObject stores "e" itself
// and asks for EOrZero or EOrV only when "e" is missing.
int32_t FieldValue(const GalaxyAttributes& at, Field field) {
  switch (field) {
    case T:
      return at.t;
    case X:
      return at.x;
    case Y:
      return at.y;
    case Z:
      return at.z;
    case S:
      return at.s;
    case R:
      return at.r;
    case Id:
      return at.id;
    case I:
      return at.i;
    case C16:
      // The shift is done on the unsigned value, so a "c" that was parsed from a negative number
      // splits into bytes without sign bits creeping in.
      return static_cast<int32_t>((at.c >> 16) & 0xffu);
    case C8:
      return static_cast<int32_t>((at.c >> 8) & 0xffu);
    case C0:
      return static_cast<int32_t>(at.c & 0xffu);
    case Fc:
      return at.fc;
    case Fn:
      return at.fn;
    case Ff:
      return at.ff;
    case M:
      return at.m;
    case N:
      return at.n;
    case NOrOne:
      // A missing "n" is -1, so absent, zero and negative counts alike become 1.
      return at.n > 0 ? at.n : 1;
    case At:
      return at.at;
    case Aa:
      return at.aa;
    case Abg:
      return at.abg;
    case A:
      return at.a;
    case B:
      return at.b;
    case G:
      return at.g;
    case Gi:
      return at.gi;
    case Gx:
      return at.gx;
    case Gy:
      return at.gy;
    case Gt:
      return at.gt;
    case EOrZero:
      return 0;
    case EOrV:
      return at.v;
  }
  return 0;
}

bool IsElement(const XmlNode* node) { return node->kind == foundation::kXmlElement; }

// Counts what the conversion loops will store. Both sides must skip the same nodes, or the
// reserved room would not fit the children.
int32_t CountElementChildren(const XmlNode* element) {
  int32_t n = 0;
  for (const XmlNode* c = foundation::XmlFirstChild(element); c != nullptr;
       c = foundation::XmlNextSibling(c)) {
    if (IsElement(c)) ++n;
  }
  return n;
}

// Builds arrays element by element; the array is cut to what was stored,
// so room reserved for markers that no child needed leaves no stray zeros.
class ArrayFiller {
 public:
  // `room` is an upper bound on the elements to come; the destructor corrects it.
  ArrayFiller(ScriptHeap& heap, ScriptValue* out, int32_t room) : heap_(heap), out_(out) {
    script::NewArray(heap_, out_, room);
  }
  // Runs when the importing function returns, after the last element is in. A type 5 object with
  // one group and one other child reserves 12 + 2 * 2 = 16 slots but fills 15, so the last one is
  // cut off.
  ~ArrayFiller() {
    if (script::ArraySize(heap_, out_) > next_) script::ArrayResize(heap_, out_, next_);
  }
  // A copy would count its own elements and trim the shared array a second time.
  ArrayFiller(const ArrayFiller&) = delete;
  ArrayFiller& operator=(const ArrayFiller&) = delete;

  void addInt(int32_t n) { script::ArraySetInt(heap_, out_, next_++, n); }
  void addText(const char* text) { script::ArraySetString(heap_, out_, next_++, text); }
  // Converts `child` into the next element; returns the child's code.
  int32_t addChild(const XmlNode* child, bool withFlag) {
    // Starting from integer 0 lets a child that stores nothing still take up its slot, so the
    // positions of its siblings hold.
    ScriptValue value = script::MakeInt(0);
    int32_t code = ImportGalaxyNode(heap_, &value, child, withFlag);
    addOwned(value);
    return code;
  }
  // Stores `value` as the next element and releases the caller's hold.
  void addOwned(ScriptValue& value) {
    // The array must have the value before the local hold is given up.
    script::ArraySetValue(heap_, out_, next_++, &value);
    script::ReleaseValue(heap_, &value);
  }

 private:
  ScriptHeap& heap_;
  ScriptValue* out_;
  int32_t next_ = 0;
};

// Matches the range GalaxyGroupCode gives to known groups. An unknown group reports 23 and an
// object without "t" reports -99, so neither gets a marker.
bool IsGroupCode(int32_t code) { return code >= -10 && code <= -1; }

// The kind of group is reported only through the return value, never inside the array. An empty
// group stores 0 but still returns its code, so a marking parent writes the marker and then 0.
int32_t ImportGroup(ScriptHeap& heap, ScriptValue* out, const XmlNode* element,
                    const GalaxyAttributes& at, bool withFlag) {
  const int32_t code = GalaxyGroupCode(at.s);
  if (code == 0) {
    // A group kind nobody knows: reported as a plain type 23, no children.
    script::SetValueInt(heap, out, 0);
    return kGalaxyGroupType;
  }
  const int32_t children = CountElementChildren(element);
  if (children == 0) {
    script::SetValueInt(heap, out, 0);
    return code;
  }
  ArrayFiller fill(heap, out, children);
  for (const XmlNode* c = foundation::XmlFirstChild(element); c != nullptr;
       c = foundation::XmlNextSibling(c)) {
    // The child's code is dropped, so a group nested directly in a group carries no marker.
    if (IsElement(c)) fill.addChild(c, withFlag);
  }
  return code;
}

// Groups branch off first because their array has no fixed fields and their result is a code
// rather than the type.
int32_t ImportObject(ScriptHeap& heap, ScriptValue* out, const XmlNode* element, bool withFlag) {
  const GalaxyAttributes at = ReadAttributes(element);
  if (at.t == kGalaxyGroupType) return ImportGroup(heap, out, element, at, withFlag);
  const Layout layout = LayoutOf(at.t);
  if (layout.fields.empty()) return at.t;  // no value

  const bool addFlag = layout.hasFlag && withFlag;
  const int32_t children = layout.children == Children::None ? 0 : CountElementChildren(element);
  // Whether a child is a group shows only after its conversion, so a marking layout reserves two
  // slots for each.
  const int32_t perChild = layout.children == Children::Marked ? 2 : 1;
  const int64_t room = static_cast<int64_t>(layout.fields.size()) + (addFlag ? 1 : 0) +
                       static_cast<int64_t>(children) * perChild;
  ArrayFiller fill(heap, out, static_cast<int32_t>(room));
  for (Field field : layout.fields) {
    // A given "e" wins even over a given "v", and an empty one still counts as given.
    if ((field == EOrZero || field == EOrV) && at.e != nullptr) {
      fill.addText(at.e);
    } else {
      fill.addInt(FieldValue(at, field));
    }
  }
  // The flag goes between the fixed fields and the children, so asking for it moves the first
  // child back by one index.
  if (addFlag) fill.addInt(at.f);
  if (children == 0) return at.t;

  for (const XmlNode* c = foundation::XmlFirstChild(element); c != nullptr;
       c = foundation::XmlNextSibling(c)) {
    if (!IsElement(c)) continue;
    if (layout.children == Children::Plain) {
      fill.addChild(c, withFlag);
      continue;
    }
    // Marked: a group child's value needs its marker in front, which is
    // only known once the child is converted.
    ScriptValue value = script::MakeInt(0);
    // A group with s = 3 returns -9 here, which GalaxyGroupMarker turns back into 3.
    const int32_t code = ImportGalaxyNode(heap, &value, c, withFlag);
    if (IsGroupCode(code)) fill.addInt(GalaxyGroupMarker(code));
    fill.addOwned(value);
  }
  return at.t;
}

}  // namespace

// Looks up position s - 1, so s = 3 gives -9. The range test comes first and keeps the index
// inside the table.
int32_t GalaxyGroupCode(int32_t s) {
  static constexpr std::array<int32_t, 10> kCodes = {-6, -7, -9, -8, -1, -5, -4, -2, -3, -10};
  return s >= 1 && s <= 10 ? kCodes[static_cast<size_t>(s - 1)] : 0;
}

// Searches the forward table instead of keeping a second one, so the two directions cannot
// disagree. This relies on the ten codes being distinct.
int32_t GalaxyGroupMarker(int32_t code) {
  for (int32_t s = 1; s <= 10; ++s) {
    if (GalaxyGroupCode(s) == code) return s;
  }
  return 0;
}

int32_t ImportGalaxyNode(ScriptHeap& heap, ScriptValue* out, const XmlNode* element,
                         bool withFlag) {
  // For an element, `text` holds its name, which decides everything below.
  if (element == nullptr || !IsElement(element) || element->text == nullptr) return 0;
  const char* name = element->text;
  if (std::strcmp(name, "ROOT") == 0) {
    for (const XmlNode* c = foundation::XmlFirstChild(element); c != nullptr;
         c = foundation::XmlNextSibling(c)) {
      // Leading comments or declarations are passed over; the first element settles the result and
      // later ones are not looked at.
      if (IsElement(c)) {
        ImportGalaxyNode(heap, out, c, withFlag);
        break;
      }
    }
    return 0;
  }
  if (std::strcmp(name, "universe") == 0) {
    const int32_t children = CountElementChildren(element);
    if (children == 0) {
      script::SetValueInt(heap, out, 0);
      return 0;
    }
    ArrayFiller fill(heap, out, children);
    for (const XmlNode* c = foundation::XmlFirstChild(element); c != nullptr;
         c = foundation::XmlNextSibling(c)) {
      if (IsElement(c)) fill.addChild(c, withFlag);
    }
    return 0;
  }
  // ImportObject comes back to this function for each child, which closes the recursion.
  if (std::strcmp(name, "o") == 0) return ImportObject(heap, out, element, withFlag);
  return 0;
}

bool ImportGalaxyText(ScriptHeap& heap, ScriptValue* out, const char* text, size_t length,
                      bool withFlag) {
  XmlNode* root = foundation::XmlParse(length, text);
  if (root == nullptr) return false;
  ImportGalaxyNode(heap, out, root, withFlag);
  // Nodes and attribute texts are read from the tree during the whole conversion, so it can go
  // only now.
  foundation::XmlFreeNode(root);
  return true;
}

void ImportGalaxyNative(NativeCall& call) {
  const char* text = call.text(0);
  // The count is checked first, so the optional argument is read only when it was passed.
  const bool withFlag = call.count() > 1 && call.integer(1) != 0;
  // Remains the answer when the text parses but holds nothing that converts.
  ScriptValue value = script::MakeInt(0);
  if (text == nullptr ||
      !ImportGalaxyText(call.heap(), &value, text, std::strlen(text), withFlag)) {
    call.returnInt(0);
    return;
  }
  call.returnValue(value);
}

}  // namespace shell
