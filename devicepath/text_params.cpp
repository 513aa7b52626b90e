// Taking the parameters of one node text and reading them as numbers: the
// rules every keyword builder shares.
#include "devicepath/text_nodes.h"

namespace {

// A parameter is hexadecimal when an 'x' or 'X' follows its leading spaces
// and zeros (tabs are not passed over here), decimal otherwise.
BOOLEAN ParamIsHex(const CHAR16 *Text) {
  while (*Text == u' ') {
    ++Text;
  }
  while (*Text == u'0') {
    ++Text;
  }
  return *Text == u'x' || *Text == u'X';
}

}  // namespace

CHAR16 *TakeParam(CHAR16 **Cursor) {
  CHAR16 *Start = *Cursor;
  CHAR16 *Scan = Start;
  while (*Scan != 0 && *Scan != u',') {
    ++Scan;
  }
  if (*Scan == u',') {
    *Scan = 0;
    ++Scan;
  }
  *Cursor = Scan;
  return Start;
}

// Every builder hands these two a parameter of TakeParam, never NULL; the
// test of NULL keeps a caller's slip from reading address 0.
UINTN ParamToUintn(const CHAR16 *Text) {
  if (Text == nullptr) {
    return 0;
  }
  // No digits, or a text too long to read, leave the value at 0; an overflow
  // leaves all ones.
  UINT64 Value = 0;
  if (ParamIsHex(Text)) {
    ParseHexNumberEx(Text, nullptr, &Value);
  } else {
    ParseDecimalNumberEx(Text, nullptr, &Value);
  }
  return Value;
}

VOID ParamToUint64(const CHAR16 *Text, UINT64 *Out) {
  if (Text == nullptr || Out == nullptr) {
    return;
  }
  if (ParamIsHex(Text)) {
    *Out = ParseHexNumber(Text);
    return;
  }
  UINT64 Value = 0;
  ParseDecimalNumberEx(Text, nullptr, &Value);
  *Out = Value;
}
