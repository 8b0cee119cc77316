/* The companion library from C99 with nothing but the flags pkg-config
 * gives for the installed tolvanex-models.pc (scripts/reliability.sh
 * compiles and runs it). */
#include <tolvanex_models.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  const char *version = tvm_version();
  if (version == NULL || strcmp(version, TVM_VERSION_STRING) != 0) {
    fprintf(stderr, "tvm_version gave %s, the header says %s\n",
            version ? version : "(null)", TVM_VERSION_STRING);
    return 1;
  }
  printf("tolvanex-models %s through pkg-config: ok\n", version);
  return 0;
}
