// The gzip decoder: the buffered bit input shared by the gzip header, the deflate
// decoder (RFC 1951) and the member trailer (RFC 1952). Nothing here prints or exits;
// every routine returns a result that the applet turns into its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zx {

// A byte source with a bit buffer on top. With `read` null the buffer holds the whole
// input; else read refills it and returns the bytes read, 0 at the end, -1 on an error
// (errno set).
struct inflate_input {
    long (*read)(void* context, unsigned char* buffer, std::size_t size);
    void* context;
    std::span<unsigned char> buffer;
    std::size_t pos;  // next unread byte of buffer
    std::size_t end;  // bytes valid in buffer
    std::size_t bit_buf;  // a machine word: fewer refills on 64-bit hosts
    unsigned bit_count;
    bool at_end;      // the source has nothing more
    bool read_failed; // ... because of an error (errno saved)
    int saved_errno;
};

// Starts reading from `source` (read null: the span is the whole input).
void inflate_input_init(inflate_input& in, std::span<unsigned char> buffer,
                        long (*read)(void*, unsigned char*, std::size_t), void* context);
// The next byte at a byte boundary (bits still buffered are used first), or -1 at the
// end of the input or on a read error.
int inflate_next_byte(inflate_input& in);

// Receives decoded bytes; returns false (errno set) when they could not be written.
struct inflate_output {
    bool (*write)(void* context, const unsigned char* data, std::size_t size);
    void* context;
};

enum class inflate_result : unsigned char {
    ok,
    truncated,               // the input ended inside the stream
    read_failed,             // the source reported an error (errno)
    write_failed,            // the sink refused the output (errno)
    bad_block_type,          // block type 3
    stored_length_mismatch,  // LEN and NLEN of a stored block disagree
    too_many_codes,          // more than 286 literal/length or 30 distance codes
    bad_code_length_code,    // the code-length code is incomplete or over-subscribed
    bad_length_repeat,       // a repeat with nothing before it or past the count
    oversubscribed_code,     // more codes than the lengths allow
    incomplete_literal_tree,
    incomplete_distance_tree,
    bad_literal_code,        // an unused literal/length code, or 286/287
    bad_distance_code,       // an unused distance code, or 30/31
    distance_too_far,        // a distance before the start of the output
    crc_mismatch,
    length_mismatch,
    not_gzip,                // the magic bytes are not 1F 8B
    unknown_method,          // the header names a method other than 8
};

// What inflate_gunzip learnt besides its result.
struct inflate_stats {
    std::uint32_t crc;       // CRC-32 of the output of the last member
    std::uint64_t bytes_out; // of all members
    unsigned method;         // the method byte of a header with unknown_method
    unsigned members;
};

// The gzip header after the two magic bytes (RFC 1952 section 2.3.1): checks the
// method and skips the extra field, name, comment and header CRC.
[[nodiscard]] inflate_result check_header_gzip(inflate_input& in, unsigned* method);

// One raw deflate stream; on success the input is left at the byte after it.
[[nodiscard]] inflate_result inflate_raw(inflate_input& in, const inflate_output& out,
                                         std::uint32_t* crc, std::uint64_t* bytes_out);

// One deflate stream and its trailer, after check_header_gzip.
[[nodiscard]] inflate_result inflate_gunzip(inflate_input& in, const inflate_output& out,
                                            inflate_stats& stats);

// Every member of a gzip file whose magic bytes have been read: header, data and
// trailer, again while the next two bytes are 1F 8B; other data after a member is left
// unread.
[[nodiscard]] inflate_result gunzip_members(inflate_input& in, const inflate_output& out,
                                            inflate_stats& stats);

} // namespace zx
