/*
 * Turns a backup file into a pull source of its uncompressed text. Reader opens the file and fills
 * its buffer once. It tells plain, gzip or zstd from the first bytes, then decompresses into the
 * caller's buffer on each read. For gzip with large buffers it inflates whole members with
 * libdeflate and falls back to zlib at the first member that fails. ReadAhead wraps any source
 * with a thread that fills a bounded queue of pieces, reuses spent buffers, and passes on the end
 * or the first exception; OpenScriptSource and ReadingAhead return both as closures that share
 * ownership.
 */
#include "engine/compress/CompressedInput.h"
#include "engine/platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

namespace quorvane {

namespace {

// Compressed input is read in large pieces: fewer calls, and the decompressor keeps running.
constexpr std::size_t kInChunk = 4 << 20;
// Our gzip files are members of kGzipMemberText bytes of text (see Compression.cpp), each of
// which fits into these buffers whole and is inflated in one call by libdeflate, several times
// faster than zlib; any other member is left to zlib.
constexpr std::size_t kMemberOut = kGzipMemberText;
// Room for one member's compressed bytes, which can exceed its text: the text size plus a
// sixteenth of it plus 64 KiB.
constexpr std::size_t kMemberIn = kGzipMemberText + (kGzipMemberText >> 4) + (1 << 16);

class Reader {
public:
    Reader(const std::string& path, std::size_t inChunk) : path_(path) {
        file_ = platform::OpenFile(path, "rb");
        if (!file_)
            throw std::runtime_error("Cannot open \"" + path + "\": " + std::strerror(errno));
        in_.resize(inChunk);
        // The buffer is filled before detection, so DetectCompression sees the leading bytes; an
        // empty file leaves end_ at 0, matches no magic and is read as plain.
        refill();
        kind_ = DetectCompression(in_.data(), end_);
        if (kind_ == Compression::Zstd) {
            zstd_ = ZSTD_createDCtx();
            if (!zstd_) throw std::runtime_error("Cannot start the zstd decompressor");
        } else if (kind_ == Compression::Gzip) {
            // 15 + 16: gzip only; members that follow one another are read as one text.
            if (inflateInit2(&z_, 15 + 16) != Z_OK)
                throw std::runtime_error("Cannot start the gzip decompressor");
            gzipStarted_ = true;
            // Only a reader with the large input chunk uses libdeflate, so ReadTextStart's small
            // reader stays on zlib; if allocation fails, whole_ stays null and zlib does all the
            // work.
            if (inChunk >= kInChunk) {
                whole_ = libdeflate_alloc_decompressor();
                if (whole_) {
                    // resize keeps the bytes already read at the front, so detection's bytes are
                    // not lost.
                    in_.resize(kMemberIn);
                    member_.resize(kMemberOut);
                }
            }
        }
    }
    ~Reader() {
        if (file_) std::fclose(file_);
        if (zstd_) ZSTD_freeDCtx(zstd_);
        if (gzipStarted_) inflateEnd(&z_);
        if (whole_) libdeflate_free_decompressor(whole_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Compression kind() const { return kind_; }

    std::size_t read(char* buffer, std::size_t size) {
        switch (kind_) {
        case Compression::Zstd:
            return readZstd(buffer, size);
        case Compression::Gzip:
            return readGzip(buffer, size);
        case Compression::None:
            break;
        }
        return readPlain(buffer, size);
    }

private:
    // Moves what is left to the front and reads more behind it; false at the end of the file.
    bool refill() {
        // Compaction happens even when nothing more is read. It returns false both at end of file
        // and when the buffer is already full, which readZstd treats as no progress.
        if (pos_ > 0) {
            std::memmove(in_.data(), in_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (eof_ || end_ == in_.size()) return false;
        std::size_t got = std::fread(in_.data() + end_, 1, in_.size() - end_, file_);
        if (got == 0) {
            if (std::ferror(file_))
                throw std::runtime_error("Cannot read \"" + path_ + "\": " + std::strerror(errno));
            eof_ = true;
            return false;
        }
        end_ += got;
        return true;
    }

    std::size_t readPlain(char* buffer, std::size_t size) {
        // Bytes buffered during detection are handed out first; after that, reads go straight from
        // the file into the caller's buffer.
        if (pos_ < end_) {
            std::size_t n = std::min(size, end_ - pos_);
            std::memcpy(buffer, in_.data() + pos_, n);
            pos_ += n;
            return n;
        }
        if (eof_) return 0;
        std::size_t got = std::fread(buffer, 1, size, file_);
        if (got == 0 && std::ferror(file_))
            throw std::runtime_error("Cannot read \"" + path_ + "\": " + std::strerror(errno));
        return got;
    }

    [[noreturn]] void broken(const std::string& why) const {
        throw std::runtime_error("The compressed file \"" + path_ + "\" is damaged: " + why);
    }
    [[noreturn]] void cutShort() const {
        throw std::runtime_error("The compressed file \"" + path_ + "\" is cut short");
    }

    // inFrame_ is true while ZSTD_decompressStream says the frame is not finished. Running out of
    // file inside a frame is therefore reported as cut short, while a file ending on a frame
    // boundary simply ends.
    std::size_t readZstd(char* buffer, std::size_t size) {
        ZSTD_outBuffer out{buffer, size, 0};
        while (out.pos < out.size) {
            if (pos_ == end_ && !refill()) {
                if (inFrame_) cutShort();
                break;
            }
            ZSTD_inBuffer in{in_.data() + pos_, end_ - pos_, 0};
            const std::size_t before = out.pos;
            std::size_t rc = ZSTD_decompressStream(zstd_, &out, &in);
            if (ZSTD_isError(rc)) broken(ZSTD_getErrorName(rc));
            pos_ += in.pos;
            inFrame_ = rc != 0;
            // A call that neither consumed nor produced anything needs more input. If none comes,
            // end of file means truncation; otherwise the buffer was full without progress and the
            // data is called damaged.
            if (in.pos == 0 && out.pos == before && !refill()) {
                if (eof_) cutShort();
                broken("no progress");
            }
        }
        return out.pos;
    }

    // Inflates whole members while they fit; from the first one that does not (or that libdeflate
    // refuses, a damaged or cut one included), zlib reads on and says what is wrong.
    std::size_t readGzipMembers(char* buffer, std::size_t size) {
        while (memberAt_ == memberEnd_) {
            // Reads until the buffer is full or the file ends, so that a whole member is in view
            // before libdeflate is called.
            while (refill()) {
            }
            if (pos_ == end_) return 0;
            std::size_t used = 0, made = 0;
            // Decompresses exactly one member starting at pos_; `used` is the count of input bytes
            // it took, and `made` the text it produced.
            const libdeflate_result r =
                libdeflate_gzip_decompress_ex(whole_, in_.data() + pos_, end_ - pos_,
                                              member_.data(), member_.size(), &used, &made);
            // On any failure, libdeflate is dropped for good. Since pos_ has not moved past the
            // failing member, zlib restarts there and either reads an oversized member or reports
            // the exact error.
            if (r != LIBDEFLATE_SUCCESS) {
                libdeflate_free_decompressor(whole_);
                whole_ = nullptr;
                return readGzip(buffer, size);
            }
            pos_ += used;
            memberAt_ = 0;
            memberEnd_ = made;
        }
        const std::size_t n = std::min(size, memberEnd_ - memberAt_);
        std::memcpy(buffer, member_.data() + memberAt_, n);
        memberAt_ += n;
        return n;
    }

    std::size_t readGzip(char* buffer, std::size_t size) {
        // While libdeflate is still in use, every read goes through whole members.
        if (whole_ || memberAt_ < memberEnd_) {
            if (whole_) return readGzipMembers(buffer, size);
            // What the last whole member left is handed out before zlib goes on.
            const std::size_t n = std::min(size, memberEnd_ - memberAt_);
            std::memcpy(buffer, member_.data() + memberAt_, n);
            memberAt_ += n;
            return n;
        }
        std::size_t done = 0;
        while (done < size) {
            if (pos_ == end_ && !refill()) {
                if (inMember_) cutShort();
                break;
            }
            if (!inMember_) {
                // Each member starts from a reset stream. A member that reached Z_STREAM_END
                // leaves inMember_ false, so a file ending right there is complete rather than cut
                // short.
                inflateReset(&z_);
                inMember_ = true;
            }
            z_.next_in = reinterpret_cast<Bytef*>(in_.data() + pos_);
            // avail_in and avail_out are uInt, so one call takes at most 1 GiB of each; the loop
            // makes further calls for the rest.
            z_.avail_in = static_cast<uInt>(std::min<std::size_t>(end_ - pos_, 1u << 30));
            z_.next_out = reinterpret_cast<Bytef*>(buffer + done);
            z_.avail_out = static_cast<uInt>(std::min<std::size_t>(size - done, 1u << 30));
            const uInt before = z_.avail_in;
            const uInt room = z_.avail_out;
            int rc = inflate(&z_, Z_NO_FLUSH);
            pos_ += before - z_.avail_in;
            done += room - z_.avail_out;
            if (rc == Z_STREAM_END) {
                inMember_ = false;
            } else if (rc == Z_BUF_ERROR) {
                // No progress possible with this input: more is needed.
                if (pos_ == end_) continue;
                // Here inflate stalled with input still buffered, so more is read behind it; a
                // file with nothing more is cut short.
                if (!refill()) cutShort();
            } else if (rc != Z_OK) {
                broken(z_.msg ? z_.msg : "inflate failed");
            }
        }
        return done;
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<char> in_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    Compression kind_ = Compression::None;
    ZSTD_DCtx* zstd_ = nullptr;
    bool inFrame_ = false;
    z_stream z_{};
    bool gzipStarted_ = false;
    bool inMember_ = false;
    libdeflate_decompressor* whole_ = nullptr;
    std::vector<char> member_;
    std::size_t memberAt_ = 0, memberEnd_ = 0;
};

// Reads ahead of its consumer on a thread of its own, a few pieces at most.
class ReadAhead {
public:
    ReadAhead(ScriptLexer::Source source, std::size_t piece, std::size_t depth)
        : source_(std::move(source)), piece_(piece), depth_(depth) {
        // The thread starts at once and reads until depth_ pieces wait, the source ends or throws,
        // or the destructor sets stop_.
        thread_ = std::thread([this] { run(); });
    }
    ~ReadAhead() {
        {
            // stop_ is set under the lock so the thread's wait predicate sees it; join then waits
            // for any source call in progress to return.
            std::lock_guard lock(m_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::size_t read(char* buffer, std::size_t size) {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return !ready_.empty() || error_ || done_; });
        // Pieces already read are handed out before the end is reported. A stored error is
        // rethrown only once ready_ is empty, and again on each later call.
        if (ready_.empty()) {
            if (error_) std::rethrow_exception(error_);
            return 0;
        }
        Piece& front = ready_.front();
        const std::size_t n = std::min(size, front.size - at_);
        std::memcpy(buffer, front.data.get() + at_, n);
        at_ += n;
        // A fully handed-out piece's buffer goes to spare_ and frees a slot in the queue, which
        // wakes the reading thread.
        if (at_ == front.size) {
            spare_.push_back(std::move(front.data));
            ready_.pop_front();
            at_ = 0;
            changed_.notify_all();
        }
        return n;
    }

private:
    struct Piece {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };

    void run() {
        for (;;) {
            std::unique_ptr<char[]> data;
            {
                std::unique_lock lock(m_);
                changed_.wait(lock, [&] { return stop_ || ready_.size() < depth_; });
                if (stop_) return;
                if (!spare_.empty()) {
                    data = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            // A buffer is allocated only when spare_ is empty and fewer than depth_ pieces wait,
            // so no more than depth_ buffers ever exist.
            if (!data) data = std::make_unique<char[]>(piece_);
            std::size_t got = 0;
            std::exception_ptr error;
            try {
                // The source is called outside the lock, so the consumer can take pieces while the
                // next one is read.
                got = source_(data.get(), piece_);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(m_);
            // A zero-length read ends the stream just as an exception does. error_ stays null for
            // a normal end, so read then returns 0.
            if (error || got == 0) {
                error_ = error;
                done_ = true;
                changed_.notify_all();
                return;
            }
            ready_.push_back({std::move(data), got});
            changed_.notify_all();
        }
    }

    ScriptLexer::Source source_;
    const std::size_t piece_, depth_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Piece> ready_;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::size_t at_ = 0; // of the first ready piece, handed out
    bool done_ = false, stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace

ScriptLexer::Source ReadingAhead(ScriptLexer::Source source, std::size_t piece, std::size_t depth) {
    // The closure shares ownership, so the thread runs until the last copy of the returned source
    // is destroyed and its destructor stops and joins it.
    auto ahead = std::make_shared<ReadAhead>(std::move(source), piece, depth);
    return [ahead](char* buffer, std::size_t size) { return ahead->read(buffer, size); };
}

ScriptLexer::Source OpenScriptSource(const std::string& path, Compression& kind) {
    auto reader = std::make_shared<Reader>(path, kInChunk);
    kind = reader->kind();
    return [reader](char* buffer, std::size_t size) { return reader->read(buffer, size); };
}

ScriptLexer::Source OpenScriptSource(const std::string& path) {
    Compression kind;
    return OpenScriptSource(path, kind);
}

std::string ReadTextStart(const std::string& path, std::size_t limit) {
    try {
        // The 16 KiB input chunk keeps this reader on zlib. Any exception, from opening or from
        // damaged data, yields an empty string even if some text was read.
        Reader reader(path, 16 << 10);
        std::string text(limit, '\0');
        std::size_t have = 0;
        while (have < limit) {
            // One read may return fewer bytes than asked, so the loop continues until the limit is
            // reached or the text ends.
            std::size_t n = reader.read(text.data() + have, limit - have);
            if (n == 0) break;
            have += n;
        }
        text.resize(have);
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quorvane
