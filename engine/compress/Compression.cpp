/*
 * Builds compressors that turn dump text into gzip or zstd bytes for a caller's sink, and answers
 * questions about compression kinds from the kCompressionKinds table. Both compressors pass every
 * output byte through SealedOutput, which hashes them with XXH3; finish then appends a seal made
 * from that hash and the kind, so it comes after the last write. The gzip compressor cuts the text
 * into members of kGzipMemberText bytes, ending and resetting the stream at each boundary. The
 * zstd compressor writes its whole output as one stream with the checksum flag set.
 */
#include "engine/compress/Compression.h"

#include "engine/compress/Seal.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <xxhash.h>
#include <zlib.h>
#include <zstd.h>

namespace quorvane {

namespace {

// Fast levels: the dump must not wait for its compressor. On dump text zstd's level 1 is about
// twice as fast as its default 3 and no larger; gzip's level 1 is several times faster than its
// default for about a fifth more bytes.
constexpr int kZstdLevel = 1;
constexpr int kGzipLevel = 1;
// Both compressors emit output in pieces of up to this size, calling their step again for whatever
// did not fit.
constexpr std::size_t kOutChunk = 1 << 18;

// Hands the compressed bytes on, hashing them for the seal that ends the file.
class SealedOutput {
public:
    SealedOutput() : state_(XXH3_createState()) {
        if (!state_) throw std::bad_alloc();
        XXH3_64bits_reset(state_);
    }
    ~SealedOutput() { XXH3_freeState(state_); }
    SealedOutput(const SealedOutput&) = delete;
    SealedOutput& operator=(const SealedOutput&) = delete;

    void put(const char* data, std::size_t n, const Compressor::Sink& sink) {
        // Only the compressed bytes are hashed; the seal written by seal() is not part of the
        // hash.
        XXH3_64bits_update(state_, data, n);
        sink(data, n);
    }
    void seal(Compression kind, const Compressor::Sink& sink) {
        const std::string seal = MakeSeal(kind, XXH3_64bits_digest(state_));
        sink(seal.data(), seal.size());
    }

private:
    XXH3_state_t* state_;
};

class ZstdCompressor : public Compressor {
public:
    ZstdCompressor() : ctx_(ZSTD_createCCtx()), out_(kOutChunk) {
        if (!ctx_) throw std::runtime_error("Cannot start the zstd compressor");
        ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, kZstdLevel);
        // zstd adds a checksum of the content to the frame it writes.
        ZSTD_CCtx_setParameter(ctx_, ZSTD_c_checksumFlag, 1);
    }
    ~ZstdCompressor() override { ZSTD_freeCCtx(ctx_); }

    void write(const char* data, std::size_t n, const Sink& sink) override {
        ZSTD_inBuffer in{data, n, 0};
        // Each step may consume only part of the input and emit output along the way, so it
        // repeats until zstd has taken all of it.
        while (in.pos < in.size)
            step(in, ZSTD_e_continue, sink);
    }
    void finish(const Sink& sink) override {
        ZSTD_inBuffer in{nullptr, 0, 0};
        // With ZSTD_e_end, the return value is the number of bytes still to flush, and 0 means the
        // frame is complete; a single out_ may not hold them all.
        while (step(in, ZSTD_e_end, sink) != 0) {
        }
        output_.seal(Compression::Zstd, sink);
    }

private:
    std::size_t step(ZSTD_inBuffer& in, ZSTD_EndDirective mode, const Sink& sink) {
        ZSTD_outBuffer out{out_.data(), out_.size(), 0};
        std::size_t left = ZSTD_compressStream2(ctx_, &out, &in, mode);
        if (ZSTD_isError(left))
            throw std::runtime_error(std::string("zstd compression failed: ") +
                                     ZSTD_getErrorName(left));
        if (out.pos) output_.put(out_.data(), out.pos, sink);
        return left;
    }

    ZSTD_CCtx* ctx_;
    std::vector<char> out_;
    SealedOutput output_;
};

class GzipCompressor : public Compressor {
public:
    GzipCompressor() : out_(kOutChunk) {
        // 15 + 16: the largest window, with a gzip header and trailer.
        if (deflateInit2(&z_, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Cannot start the gzip compressor");
    }
    ~GzipCompressor() override { deflateEnd(&z_); }

    void write(const char* data, std::size_t n, const Sink& sink) override {
        while (n > 0) {
            // The part is capped at what the current member still takes. For example, with 10
            // bytes of room left, a 100-byte write puts 10 bytes in this member, ends it, and
            // starts the next member with the other 90.
            const std::size_t part = std::min(n, kGzipMemberText - inMember_);
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z_.avail_in = static_cast<uInt>(part);
            while (z_.avail_in > 0)
                step(Z_NO_FLUSH, sink);
            inMember_ += part;
            data += part;
            n -= part;
            if (inMember_ == kGzipMemberText) endMember(sink);
        }
    }
    void finish(const Sink& sink) override {
        // An empty dump still gets one empty member, so its output is a gzip stream. A text that
        // is an exact multiple of the member size has already ended its last member, and gets no
        // empty one.
        if (inMember_ > 0 || members_ == 0) endMember(sink);
        output_.seal(Compression::Gzip, sink);
    }

private:
    void endMember(const Sink& sink) {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        // Z_FINISH is repeated until Z_STREAM_END because the member's remaining output may not
        // fit in one out_.
        while (step(Z_FINISH, sink) != Z_STREAM_END) {
        }
        // deflateReset keeps the level and window settings, so the next member starts with its own
        // gzip header.
        if (deflateReset(&z_) != Z_OK) throw std::runtime_error("gzip compression failed");
        inMember_ = 0;
        ++members_;
    }

    int step(int flush, const Sink& sink) {
        z_.next_out = reinterpret_cast<Bytef*>(out_.data());
        z_.avail_out = static_cast<uInt>(out_.size());
        int rc = deflate(&z_, flush);
        // Z_BUF_ERROR only means no progress was possible in this call, so it is not treated as a
        // failure.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw std::runtime_error("gzip compression failed");
        const std::size_t made = out_.size() - z_.avail_out;
        if (made) output_.put(out_.data(), made, sink);
        return rc;
    }

    z_stream z_{};
    std::vector<char> out_;
    SealedOutput output_;
    std::size_t inMember_ = 0; // text in the member being written
    std::size_t members_ = 0;
};

} // namespace

const CompressionKind& KindOf(Compression c) {
    for (const auto& k : kCompressionKinds)
        if (k.kind == c) return k;
    // A kind missing from the table falls back to the table's first entry.
    return kCompressionKinds[0];
}

std::optional<Compression> ParseCompression(std::string_view word) {
    for (const auto& k : kCompressionKinds)
        if (word == k.name) return k.kind;
    return std::nullopt;
}

const char* CompressionName(Compression c) {
    return KindOf(c).name;
}

const char* BackupExtension(Compression c) {
    return KindOf(c).extension;
}

std::string CompressionNames() {
    std::string names;
    const std::size_t n = std::size(kCompressionKinds);
    for (std::size_t i = 0; i < n; ++i)
        names += (i == 0       ? ""
                  : i + 1 == n ? " or "
                               : ", ") +
                 std::string(kCompressionKinds[i].name);
    return names;
}

std::string BackupFilePatterns() {
    std::string patterns;
    for (const auto& k : kCompressionKinds)
        patterns += (patterns.empty() ? "*" : " *") + std::string(k.extension);
    return patterns;
}

bool HasBackupExtension(std::string_view name) {
    for (const auto& k : kCompressionKinds) {
        const std::string_view ext = k.extension;
        // The name must be longer than the extension, so a bare extension on its own does not
        // count.
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return true;
    }
    return false;
}

Compression DetectCompression(const char* data, std::size_t n) {
    const std::string_view start(data, n);
    for (const auto& k : kCompressionKinds)
        if (!k.magic.empty() && start.substr(0, k.magic.size()) == k.magic) return k.kind;
    return Compression::None;
}

std::unique_ptr<Compressor> MakeCompressor(Compression c) {
    switch (c) {
    case Compression::Gzip:
        return std::make_unique<GzipCompressor>();
    case Compression::Zstd:
        return std::make_unique<ZstdCompressor>();
    case Compression::None:
        break;
    }
    // With no compression there is no compressor, so the caller gets nullptr.
    return nullptr;
}

} // namespace quorvane
