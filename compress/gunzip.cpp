// The gunzip and zcat applets (and gzip -d): decode gzip or compress files into FILE
// less its extension, to standard output, or nowhere (-t), and remove FILE after success.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "common/handle.h"
#include "common/xfuncs.h"
#include "compress/inflate.h"
#include "compress/lzw.h"

namespace {

// Each operand goes through gunzip_file, which opens the input, picks the output, reads two magic
// bytes and hands the rest to the gzip or the LZW decoder. Both decoders move data through the
// small descriptor callbacks defined here. While an output file is incomplete its name is held in
// made_output, so that the failure paths can remove it. A gzip failure ends the run, whereas an
// LZW failure returns to gunzip_main, which goes on to the next operand.
constexpr char gunzip_opts[] = "cftd";
constexpr std::uint32_t OPT_STDOUT = zx::opt_bit(gunzip_opts, 'c');
constexpr std::uint32_t OPT_FORCE = zx::opt_bit(gunzip_opts, 'f');
constexpr std::uint32_t OPT_TEST = zx::opt_bit(gunzip_opts, 't');

constexpr std::size_t INPUT_BUFFER_BYTES = 32768;

// The file being written, removed when decoding fails.
constinit const char* made_output = nullptr;

// Clearing the pointer makes a second call do nothing. The string must still be allocated at this
// point, so a caller frees the name only afterwards.
void remove_made_output()
{
    if (made_output)
        unlink(made_output);
    made_output = nullptr;
}

[[noreturn]] void fail(const char* message)
{
    zx_error_msg("%s", message);
    remove_made_output();
    std::exit(1);
}

// FILE with its last extension changed: .gz and .Z dropped, .tgz to .tar; null for
// any other extension or none.
char* output_name(const char* name)
{
    // Only the part after the last slash is searched, so a dot in a directory name is not taken
    // for an extension.
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    const char* dot = std::strrchr(base, '.');
    // A name that is nothing but an extension, such as .gz, would leave an empty stem and is
    // turned down.
    if (!dot || dot == base)
        return nullptr;
    // The stem is counted from the start of name, directories included: for dir/x.tgz the dot is
    // at index 5, so five characters are kept and the result is dir/x.tar.
    auto stem = static_cast<int>(dot - name);
    char* out = nullptr;
    if (std::strcmp(dot, ".gz") == 0 || std::strcmp(dot, ".Z") == 0)
        zx_xasprintf(&out, "%.*s", stem, name);
    else if (std::strcmp(dot, ".tgz") == 0)
        zx_xasprintf(&out, "%.*s.tar", stem, name);
    return out;
}

long read_fd(void* context, unsigned char* buffer, std::size_t size)
{
    return safe_read(*static_cast<int*>(context), buffer, size);
}

bool write_fd(void* context, const unsigned char* data, std::size_t size)
{
    ssize_t n = zx_full_write(*static_cast<int*>(context), data, size);
    // A short count is not reported as an error, so errno may say nothing useful; ENOSPC gives the
    // later perror message a reason.
    if (n >= 0 && static_cast<std::size_t>(n) < size)
        errno = ENOSPC;
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

// The LZW decoder reads what the magic check left in the buffer first.
long read_after_magic(void* context, unsigned char* buffer, std::size_t size)
{
    auto& in = *static_cast<zx::inflate_input*>(context);
    // One call serves either leftover bytes or a fresh read, never both, so it may return less
    // than size although more input follows. Starting at in.pos is exact because
    // inflate_next_byte, with an empty bit buffer, takes single bytes and holds none back.
    if (in.pos < in.end) {
        std::size_t n = in.end - in.pos;
        if (n > size)
            n = size;
        std::memcpy(buffer, in.buffer.data() + in.pos, n);
        in.pos += n;
        return static_cast<long>(n);
    }
    return in.read(in.context, buffer, size);
}

// Decodes a gzip file after its magic; failures end the run.
void gunzip_stream(zx::inflate_input& in, int out_fd)
{
    zx::inflate_output out{write_fd, &out_fd};
    zx::inflate_stats stats{};
    using zx::inflate_result;
    inflate_result r = zx::gunzip_members(in, out, stats);
    switch (r) {
    case inflate_result::ok:
        return;
    case inflate_result::unknown_method:
        zx_error_msg("Unknown compression method %d", static_cast<int>(stats.method));
        break;
    case inflate_result::truncated:
        zx_error_msg("Short read");
        break;
    case inflate_result::read_failed:
        zx_perror_msg("Read error");
        break;
    case inflate_result::bad_block_type:
        // The block type is a two-bit field and the decoder handles 0 to 2, so 3 is the one value
        // that leads here.
        zx_error_msg("bad block type %d\n", 3);
        break;
    case inflate_result::incomplete_literal_tree:
        zx_error_msg("Incomplete literal tree");
        break;
    case inflate_result::incomplete_distance_tree:
        zx_error_msg("incomplete distance tree");
        break;
    case inflate_result::bad_literal_code:
        zx_error_msg("inflate_codes error 1");
        break;
    case inflate_result::bad_distance_code:
    case inflate_result::distance_too_far:
        zx_error_msg("inflate_codes error 2");
        break;
    case inflate_result::oversubscribed_code:
        zx_error_msg("inflate error %d", 2);
        break;
    case inflate_result::stored_length_mismatch:
    case inflate_result::too_many_codes:
    case inflate_result::bad_code_length_code:
    case inflate_result::bad_length_repeat:
    case inflate_result::not_gzip:
        zx_error_msg("inflate error %d", 1);
        break;
    // From here on the cases end in fail, which does not return, so they need no break and do not
    // reach the shared exit below.
    case inflate_result::write_failed:
        zx_perror_msg("write");
        fail("Error inflating");
    case inflate_result::crc_mismatch:
        zx_error_msg("crc error");
        fail("Error inflating");
    case inflate_result::length_mismatch:
        zx_error_msg("Incorrect length");
        fail("Error inflating");
    }
    remove_made_output();
    std::exit(1);
}

// Decodes a compress file after its magic; returns 0, or -1 after a reported failure.
int uncompress_stream(zx::inflate_input& in, int out_fd)
{
    // The LZW interface carries one context for both callbacks, so this pairs the input state with
    // the output descriptor.
    struct sink {
        zx::inflate_input* in;
        int fd;
    } both{&in, out_fd};
    zx::lzw_io io{
        [](void* c, unsigned char* b, std::size_t n) { return read_after_magic(static_cast<sink*>(c)->in, b, n); },
        [](void* c, const unsigned char* d, std::size_t n) { return write_fd(&static_cast<sink*>(c)->fd, d, n); },
        &both};
    zx::lzw_detail d;
    switch (zx::uncompress(io, d)) {
    case zx::lzw_result::ok:
        return 0;
    case zx::lzw_result::too_many_bits:
        zx_error_msg("compressed with %d bits, can only handle %d bits", static_cast<int>(d.max_bits),
                     static_cast<int>(zx::lzw_max_bits));
        break;
    case zx::lzw_result::corrupt:
        zx_error_msg("insize:%d posbits:%ld inbuf:%02X %02X %02X %02X %02X (%d)", static_cast<int>(d.insize),
                     d.posbits, d.bytes[0], d.bytes[1], d.bytes[2], d.bytes[3], d.bytes[4],
                     static_cast<int>(d.posbits & 7));
        [[fallthrough]];
    case zx::lzw_result::truncated:
        zx_error_msg("uncompress: corrupt input");
        break;
    case zx::lzw_result::read_failed:
        zx_perror_msg("Read error");
        break;
    case zx::lzw_result::write_failed:
        zx_perror_msg("write");
        break;
    }
    return -1;
}

int gunzip_file(const char* name, std::uint32_t opt)
{
    bool from_stdin = std::strcmp(name, "-") == 0;
    zx::unique_fd in_owner;
    // Stays zeroed for standard input; the mode is used only where a named FILE gets an output
    // file of its own.
    struct stat st {};
    if (!from_stdin) {
        in_owner.reset(zx_xopen(name, O_RDONLY));
        if (fstat(in_owner.get(), &st) != 0)
            zx_error_msg_and_die("Couldn't stat file %s", name);
    }
    int in_fd = from_stdin ? STDIN_FILENO : in_owner.get();
    if (!(opt & OPT_FORCE) && isatty(in_fd))
        zx_error_msg_and_die("compressed data not read from terminal.  Use -f to force it.");

    zx::unique_fd out_owner;
    char* out_name = nullptr;
    // Tested first, so -t wins over -c and also covers standard input.
    if (opt & OPT_TEST) {
        out_owner.reset(zx_xopen("/dev/null", O_WRONLY));
    } else if (!(opt & OPT_STDOUT) && !from_stdin) {
        out_name = output_name(name);
        if (!out_name)
            zx_error_msg_and_die("Invalid extension");
        // Exclusive and without following a link: nothing existing is overwritten.
        out_owner.reset(open(out_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (!out_owner)
            zx_perror_msg_and_die("%s", out_name);
        // Recorded only after the exclusive open succeeded: a file that was already there makes
        // the open fail and must not be removed.
        made_output = out_name;
        // The file starts out as 0600 and now takes the permission bits of FILE, which the umask
        // does not reduce here. The mask drops the set-user-ID, set-group-ID and sticky bits.
        fchmod(out_owner.get(), st.st_mode & 0777);
    }
    int out_fd = out_owner ? out_owner.get() : STDOUT_FILENO;

    unsigned char buffer[INPUT_BUFFER_BYTES];
    zx::inflate_input in;
    zx::inflate_input_init(in, buffer, read_fd, &in_fd);
    int magic1 = zx::inflate_next_byte(in);
    // Both formats start with 0x1F, so the second byte is read only after that match; -1 matches
    // neither format.
    int magic2 = magic1 == 0x1F ? zx::inflate_next_byte(in) : -1;
    // Tells a read error from a plain end of input; an empty file goes on to the invalid magic
    // message instead.
    if (in.read_failed) {
        errno = in.saved_errno;
        zx_perror_msg("Read error");
        remove_made_output();
        std::exit(1);
    }
    int status = 0;
    if (magic1 == 0x1F && magic2 == 0x9D)
        status = uncompress_stream(in, out_fd);
    else if (magic1 == 0x1F && magic2 == 0x8B)
        gunzip_stream(in, out_fd);
    else
        fail("Invalid magic");

    if (status != 0) {
        out_owner.reset();
        // Must come before the free, since made_output points at the same string.
        remove_made_output();
        free(out_name);
        return status;
    }
    // A delayed write error may show up only at close, so it is checked before FILE is removed.
    // release gives up ownership first, so the descriptor is not closed twice.
    if (out_owner && close(out_owner.release()) != 0) {
        zx_perror_msg("write");
        fail("Error inflating");
    }
    // The output is complete from here on and stays even if removing FILE fails.
    made_output = nullptr;
    in_owner.reset();
    // Set only when an output file was created, so -c, -t and standard input leave the input in
    // place.
    if (out_name) {
        if (unlink(name) != 0)
            zx_error_msg_and_die("Couldn't remove %s", name);
        free(out_name);
    }
    return 0;
}

} // namespace

int gunzip_main(int argc, char** argv)
{
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, gunzip_opts);
    if (std::strcmp(zx_applet_name, "zcat") == 0)
        opt |= OPT_STDOUT;
    int status = 0;
    int i = optind;
    // The body runs once even without operands, and then reads standard input.
    do
        status = gunzip_file(i < argc ? argv[i] : "-", opt);
    while (++i < argc);
    // A failure status of -1 becomes exit status 255.
    return status & 0xFF;
}
