/*
 * Writes and checks the seal that ends a compressed backup. MakeSeal lays out fixed bytes around a
 * hash for the zstd or gzip form. CheckSeal learns the kind from the file's first bytes and reads
 * a seal-sized tail. It matches everything but the hash against a seal made with hash 0, then
 * hashes the bytes before the tail with XXH3-64 and compares the whole tail with MakeSeal's output
 * for that hash. Both functions share the layouts below, so changing one changes what CheckSeal
 * accepts.
 */
#include "engine/compress/Seal.h"
#include "engine/platform/Platform.h"

#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane {

namespace {

// The mark follows the frame header or the gzip header at once, so CheckSeal's comparison of the
// fixed parts tells a seal from any other trailing bytes.
constexpr char kMark[] = "QRVSEAL1"; // 8 bytes
constexpr std::size_t kMarkBytes = 8;
// A zstd skippable frame: magic, payload size, then the mark and the hash.
constexpr unsigned char kZstdSkippable[] = {0x5E, 0x2A, 0x4D, 0x18, 16, 0, 0, 0};
// Header 8, mark 8, hash 8: 24 bytes, which CheckSeal reads from the end of a zstd file.
constexpr std::size_t kZstdSealBytes = 8 + kMarkBytes + 8;
// An empty gzip member: header with a comment (FCOMMENT), the comment, an empty final block,
// CRC-32 and size of nothing.
constexpr unsigned char kGzipHeader[] = {0x1F, 0x8B, 8, 0x10, 0, 0, 0, 0, 0, 0xFF};
constexpr unsigned char kGzipEnd[] = {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
// Header 10, mark 8, a space, 16 hex digits, the NUL that ends the comment, then 10 bytes of end:
// 46 in all.
constexpr std::size_t kGzipSealBytes =
    sizeof kGzipHeader + kMarkBytes + 1 + 16 + 1 + sizeof kGzipEnd;

// Always sixteen lowercase, zero-padded digits, so the gzip seal has one length; 0x1f gives
// "000000000000001f".
std::string Hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Deleter for the unique_ptr, so that every return in CheckSeal closes the file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

// Any kind other than Zstd or Gzip, None included, gets an empty seal.
std::string MakeSeal(Compression kind, std::uint64_t hash) {
    std::string seal;
    if (kind == Compression::Zstd) {
        seal.assign(reinterpret_cast<const char*>(kZstdSkippable), sizeof kZstdSkippable);
        seal.append(kMark, kMarkBytes);
        // The hash is stored lowest byte first.
        for (int k = 0; k < 8; ++k)
            seal += static_cast<char>((hash >> (8 * k)) & 0xFF);
    } else if (kind == Compression::Gzip) {
        seal.assign(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
        seal.append(kMark, kMarkBytes);
        seal += ' ';
        seal += Hex(hash);
        seal += '\0';
        seal.append(reinterpret_cast<const char*>(kGzipEnd), sizeof kGzipEnd);
    }
    return seal;
}

std::optional<bool> CheckSeal(const std::string& path, Yielder* yielder) {
    std::unique_ptr<std::FILE, FileCloser> file(platform::OpenFile(path, "rb"));
    if (!file) return std::nullopt;
    char start[4];
    const std::size_t got = std::fread(start, 1, sizeof start, file.get());
    const Compression kind = DetectCompression(start, got);
    const std::size_t sealBytes = kind == Compression::Zstd   ? kZstdSealBytes
                                  : kind == Compression::Gzip ? kGzipSealBytes
                                                              : 0;
    // Plain files and files too short to hold a seal answer None, as do seek failures.
    if (sealBytes == 0 || std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
    const long size = std::ftell(file.get());
    if (size < static_cast<long>(sealBytes)) return std::nullopt;
    const std::size_t body = static_cast<std::size_t>(size) - sealBytes;
    std::string seal(sealBytes, '\0');
    if (std::fseek(file.get(), static_cast<long>(body), SEEK_SET) != 0 ||
        std::fread(seal.data(), 1, sealBytes, file.get()) != sealBytes)
        return std::nullopt;
    // Whatever hash is written there, the rest of the seal must be as MakeSeal writes it.
    const std::string shape = MakeSeal(kind, 0);
    // The hash starts after header and mark for zstd (16), and after header, mark and space for
    // gzip (19).
    const std::size_t hashAt = kind == Compression::Zstd ? 16 : sizeof kGzipHeader + kMarkBytes + 1;
    const std::size_t hashLen = kind == Compression::Zstd ? 8 : 16;
    if (seal.compare(0, hashAt, shape, 0, hashAt) != 0 ||
        seal.compare(hashAt + hashLen, std::string::npos, shape, hashAt + hashLen) != 0)
        return std::nullopt;

    XXH3_state_t* state = XXH3_createState();
    if (!state) return std::nullopt;
    XXH3_64bits_reset(state);
    std::vector<char> buffer(1 << 20);
    std::size_t left = body;
    // Hashes from the start in 1 MiB pieces; a 1000-byte zstd file hashes bytes 0 to 975. A read
    // shorter than asked ends the loop, and the answer is then false, not None.
    bool readAll = std::fseek(file.get(), 0, SEEK_SET) == 0;
    while (readAll && left > 0) {
        if (yielder) yielder->now();
        const std::size_t want = std::min(left, buffer.size());
        const std::size_t n = std::fread(buffer.data(), 1, want, file.get());
        if (n != want) readAll = false;
        XXH3_64bits_update(state, buffer.data(), n);
        left -= n;
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (!readAll) return false;
    return seal == MakeSeal(kind, hash);
}

} // namespace quorvane
