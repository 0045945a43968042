// Writes a disc image of a folder through TDiscImage, as the CD image job does.
// Usage: make-disc-image [--include-base] [--media N] [--filesystems MASK] SOURCE VOLUME OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "discimage/disc_image.h"

namespace {

// Returns 2 so that main can return it directly for an unknown option, an option missing its value
// or a wrong number of operands.
int usage() {
    std::fprintf(stderr,
                 "usage: make-disc-image [--include-base] [--media N] [--filesystems MASK] "
                 "SOURCE VOLUME OUTPUT\n");
    return 2;
}

// Only the low three bits count, each bit number becoming a file-system value: mask 5 (binary 101)
// gives values 0 and 2, and higher bits are ignored.
TFileSystems fileSystemsOf(unsigned long mask) {
    TFileSystems fileSystems;
    for (int bit = 0; bit < 3; ++bit) {
        if (mask & (1u << bit)) fileSystems.insert(static_cast<TFileSystem>(bit));
    }
    return fileSystems;
}

}  // namespace

int main(int argc, char** argv) {
    TDiscImage image("DiscImage");
    // Set before the options are read, so --media can override it.
    image.MediaType = TMediaType::mtCdRW;  // as the service module sets it
    int arg = 1;
    // Options are read only before the operands; the first argument not starting with "--" ends
    // option parsing.
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        std::string option = argv[arg];
        if (option == "--include-base") {
            image.IncludeBaseDirectory = true;
        } else if (option == "--media" && arg + 1 < argc) {
            image.MediaType = static_cast<TMediaType>(std::atoi(argv[++arg]));
        } else if (option == "--filesystems" && arg + 1 < argc) {
            // Base 0 accepts a leading 0x for hexadecimal and a leading 0 for octal.
            image.FileSystems = fileSystemsOf(std::strtoul(argv[++arg], nullptr, 0));
        } else {
            return usage();
        }
    }
    if (argc - arg != 3) return usage();
    image.SourceTree = argv[arg];
    image.VolumeName = argv[arg + 1];
    try {
        long long written = image.Write(argv[arg + 2]);
        // Prints the value returned by Write so the caller can compare it.
        std::printf("%lld\n", written);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
