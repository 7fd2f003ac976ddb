// Replays a fuzz target's corpus without libFuzzer: every file in the directories (or
// the files) named on the command line is handed to LLVMFuzzerTestOneInput once.
// 64-bit directory offsets: a 32-bit build reading a host file system (qemu) would
// otherwise stop with EOVERFLOW.
#define _FILE_OFFSET_BITS 64

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

static bool run_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        perror(path.c_str());
        return false;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    fclose(f);
    // A copy of exactly the input's size, so reading past it is caught by the sanitizer.
    auto* exact = static_cast<std::uint8_t*>(malloc(data.size() ? data.size() : 1));
    for (std::size_t i = 0; i < data.size(); ++i)
        exact[i] = data[i];
    LLVMFuzzerTestOneInput(exact, data.size());
    free(exact);
    return true;
}

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s corpus-directory-or-file...\n", argv[0]);
        return 2;
    }
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            perror(argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!run_file(argv[i]))
                return 1;
            ++inputs;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        if (!dir) {
            perror(argv[i]);
            return 1;
        }
        std::vector<std::string> names;
        errno = 0;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        }
        if (errno) {
            perror(argv[i]);
            return 1;
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!run_file(std::string(argv[i]) + "/" + name))
                return 1;
            ++inputs;
        }
    }
    printf("%d inputs replayed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
