/* The installed companion library from C99, through the CMake package. */
#include <string.h>
#include <tolvanex_models.h>

int main(void) {
  return strcmp(tvm_version(), TVM_VERSION_STRING) == 0 ? 0 : 1;
}
