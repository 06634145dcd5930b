#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tessline-host 0.1.0\n");
      return 0;
    }
  }
  std::printf("tessline-host 0.1.0: the wire protocol and the pre-shared-key transport are built;\n"
              "sharing a display arrives with the host core.\n");
  return 0;
}
