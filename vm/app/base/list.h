// A growable array of plain values in the firmware's pool: the harness has
// no fixed limit on records, children or anything else it counts. Its array
// lies outside any harness scope, so that a List that lives on past a sweep
// round never points into the round's freed blocks.
#pragma once

#include "memory.h"

template <typename T>
struct List {
  T *Items;
  UINTN Count;
  UINTN Capacity;

  T &Add(const T &Item) {
    if (Count == Capacity) {
      const UINTN Larger = Capacity < 8 ? 8 : 2 * Capacity;
      T *Moved = static_cast<T *>(HarnessAllocateLasting(Larger * sizeof(T)));
      if (Items != nullptr) {
        CopyBytes(Moved, Items, Count * sizeof(T));
        HarnessFree(Items);
      }
      Items = Moved;
      Capacity = Larger;
    }
    Items[Count] = Item;
    return Items[Count++];
  }
  T &operator[](UINTN Index) const { return Items[Index]; }
};
