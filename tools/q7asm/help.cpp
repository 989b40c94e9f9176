/*
 * Holds the language reference as one constant string, with no code that runs. The header must be
 * included here: a const pointer at namespace scope has internal linkage by default, and the
 * extern declaration in the header is what makes this definition visible to other files. The
 * defaults the text states for pools and chunks are the same ones the disassembler counts on when
 * it leaves a directive out, so a change to them concerns the text, the assembler and the Printer
 * together.
 */
#include "q7asm/assembler.h"

namespace q7asm {

// A raw literal, so quotes and backslashes print as they stand and \n below is two characters, not
// a line break. A closing parenthesis directly followed by a double quote would end the text
// early. The first words follow the opening delimiter at once, which avoids a blank first line. As
// an example of the pool rule, a source without .string or .poolbytes whose code uses "a" and then
// "b" gets the pool 00 61 00 62 00, with the texts at offsets 1 and 3. For the short forms, pushi
// 5 fits 16 bits, while pushi 70000 needs pushi.l.
const char* const kLanguageHelp = R"(q7asm: the compiled-script assembler and disassembler

Usage:
  q7asm [--scrambled] [-o OUT] SOURCE     assemble SOURCE into a compiled script
  q7asm --disassemble [-o OUT] IMAGE      print IMAGE as assembler text
  q7asm --help                            this text
SOURCE or IMAGE "-" reads the standard input; without -o the result goes to
the standard output (images only when it is not a terminal).
--scrambled stores the string pool scrambled ("STRG") unless the source
says .pool; the default is a plain pool ("STRU").

The language, one statement a line; ';' starts a comment; blanks and commas
separate operands; "..." is a string with the escapes \" \\ \n \r \t \xHH.

  label:                 a code address (may precede a statement)
  .class ID [father F] [word W]
                         following .func and .var belong to class ID (>= 1);
                         classes are written in the order first declared;
                         .class ID again reopens it; .class 0 is the top
                         level (global functions and variables)
  .func NAME [= ADDR] [word W]
                         a function of the current class starting here (or
                         at ADDR, a label or a number); code before it must
                         not run on into it (end it with ret, jmp or end)
  .var NAME TYPE [VALUE] [word W]
                         a variable with its initial constant; TYPE is
                         int N | string TEXT | array | zero | float X |
                         undef | type T V (any constant type T, value V)
  .ctim N                the compile time ("CTIM")
  .patch T OLD:NEW ...   an address translation from compile time T
  .pool plain|scrambled|none
  .string "TEXT"         an explicit pool entry; with any .string or
  .poolbytes HEX...      .poolbytes the pool starts with these items,
                         else with one 0 byte (offset 0 is never a text);
                         every text used is then added once, in the order
                         the image uses them: code, top level, classes
  .word N ...            raw code words
  .prefix HEX|"TEXT"...  bytes before "STO3" (an odd count hides the image)
  .tail HEX|"TEXT"...    bytes after everything else
  .sto3|.obj3|.ptch on|off|count N     write or omit a chunk, or store a
  .symb|.var2 on|off|count N           false count (the class's chunks)
By default "OBJ3" is always written, "PTCH" when there are patches, a
class's "SYMB" when it has functions, its "VAR2" always (the top level's
only when it has variables).

Operands: numbers are decimal or 0x hex, signed or not. A NAME or TEXT is
an identifier or a string literal, entered in the pool once, or @N for a
raw pool offset. An ADDR is a label or a number. A native is a name or a
resolved ENGINE:INDEX.

Instructions (opcode: mnemonic operands):
  1 pushi.s N16   2 pushi.l N32   pushi N: the short form when N fits
  3 pushds TEXT (new dynamic string, 16-bit offset)   86 pushs TEXT (32-bit)
  4 getg I   41 setg I     global variable I (push a copy / store the top)
  5 getl D   42 setl D     the slot at depth D-1
  6 geto I   43 seto I     variable I of the current object
  7 dup   8 index   44 pop   45 store   46 popn N   85 room N
  9 push0   10..40 push1..push31   61 pushz   93 pushf0   92 pushf X|@BITS
  47 mkarray   48 mktable   95 match   58 new   59 delete   60 self
  49 jmp ADDR   50 jt ADDR (jump unless false)   51 jf ADDR (jump if false)
  94 switch ADDR, ADDR, ...   (the table's length is not stored)
  52 call.s NAME   91 call.l NAME        call NAME: the short form if it fits
  55 callm.s NAME  87 callm.l NAME       callm NAME
  56 calla.s ADDR, NAME   88 calla.l     calla ADDR, NAME
  57 callma.s ADDR, NAME  89 callma.l    callma ADDR, NAME
  54 native.s NATIVE   90 native.l NATIVE   native NATIVE = native.l
  53 ret   83 fork   84 end
  62 add 63 sub 64 mul 65 div 66 mod 67 or 68 and 69 xor 70 lor 71 land
  72 shl 73 shr 74 lt 75 gt 76 le 77 ge 78 ne 79 eq 80 neg 81 not 82 bnot

Calls push the arguments last first, then the argument count (and for
method calls the object), then call. Word 0 should not be a function's
entry: a direct call to address 0 counts as not found.
)";

}  // namespace q7asm
