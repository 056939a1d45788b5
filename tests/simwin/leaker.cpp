// A process that ends holding one heap block, for the exit event's test.
#include "platform/win32.h"

int main() {
  HANDLE heap = GetProcessHeap();
  HeapAlloc(heap, 0, 16);
  HLOCAL local = LocalAlloc(LPTR, 16);
  LocalFree(local);
  return 0;
}
