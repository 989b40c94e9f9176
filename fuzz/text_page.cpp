// Reads arbitrary bytes as a text page, or (first byte 'X') as an XML text
// import, merges the texts twice into a text database (the second time
// every id is known) and empties it again. AddressSanitizer watches the
// merging; LeakSanitizer checks that emptying gives everything back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/xml.h"
#include "script/heap.h"
#include "script/textdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace script;
  ScriptHeap heap;
  if (!HeapInit(heap)) return 0;
  TextDatabase db;
  const char* text = reinterpret_cast<const char*>(data);
  if (size > 0 && data[0] == 'X') {
    foundation::XmlNode* root = foundation::XmlParse(size - 1, text + 1);
    XmlImportRoot(heap, db, root);
    XmlImportRoot(heap, db, root);
    foundation::XmlFreeNode(root);
  } else {
    const TextPageScan scan = ScanTextPage(text, size);
    for (const PendingText& t : scan.texts) {
      if (t.text.size() > static_cast<size_t>(kMaxTextLength)) std::abort();
    }
    MergeTexts(heap, db, 44, 1, scan.texts);
    MergeTexts(heap, db, 44, 1, scan.texts);
    for (const PendingText& t : scan.texts) {
      if (FindText(db, 44, 1, t.id) == nullptr) std::abort();
    }
  }
  FreeAllText(heap, db);
  if (HeapLiveSlots(heap) != 0) std::abort();  // a reference was lost
  HeapFree(heap);
  return 0;
}
