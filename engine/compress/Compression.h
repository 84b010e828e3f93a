#pragma once
// Backup files may be written compressed; these are the kinds and the streaming writers.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

enum class Compression { None, Gzip, Zstd };

// A gzip backup is a run of gzip members of this much text each (gzip -d reads them as one), so
// that a reader can inflate each member whole.
constexpr std::size_t kGzipMemberText = 8 << 20;

// "none", "gzip", "zstd" (as the command line and the settings spell them).
std::optional<Compression> ParseCompression(std::string_view word);
const char* CompressionName(Compression c);
// What the backup file's name ends in: ".sql", ".sql.gz", ".sql.zst".
const char* BackupExtension(Compression c);

// The kind of a file told by its first bytes (anything else is plain text).
Compression DetectCompression(const char* data, std::size_t n);

// Turns text into one compressed stream, piece by piece; the output goes to a sink.
class Compressor {
public:
    using Sink = std::function<void(const char* data, std::size_t n)>;
    virtual ~Compressor() = default;
    virtual void write(const char* data, std::size_t n, const Sink& sink) = 0;
    // Ends the stream; nothing may be written after it.
    virtual void finish(const Sink& sink) = 0;
};

// nullptr for Compression::None.
std::unique_ptr<Compressor> MakeCompressor(Compression c);

} // namespace quorvane
