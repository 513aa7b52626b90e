// The four routines the compiler may call on its own for block moves and
// compares. Nothing else provides them in the image. They use string
// instructions so that the compiler cannot turn them back into calls to
// themselves.
#include <stddef.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *To = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(To), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  unsigned char *To = static_cast<unsigned char *>(Destination);
  const unsigned char *From = static_cast<const unsigned char *>(Source);
  if (To <= From || To >= From + Length) {
    return memcpy(Destination, Source, Length);
  }
  // Overlap with the destination above the source: copy from the last byte down.
  To += Length - 1;
  From += Length - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *To = Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(To), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

int memcmp(const void *A, const void *B, size_t Length) {
  const unsigned char *Left = static_cast<const unsigned char *>(A);
  const unsigned char *Right = static_cast<const unsigned char *>(B);
  for (size_t Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) {
      return Left[Index] - Right[Index];
    }
  }
  return 0;
}
}
