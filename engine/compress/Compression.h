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

// Every kind of backup file, in the order the choices are offered. A new kind is a row here
// and its codec (MakeCompressor, and the reader in CompressedInput.cpp).
struct CompressionKind {
    Compression kind;
    const char* name;       // as the command line and the settings spell it
    const char* extension;  // what the backup file's name ends in
    const char* caption;    // in the Options dialog
    std::string_view magic; // the file's first bytes; empty for plain text
    bool sealed;            // ends in a seal (see Seal.h)
};
inline constexpr CompressionKind kCompressionKinds[] = {
    {Compression::None, "none", ".sql", "None (.sql)", {}, false},
    {Compression::Zstd, "zstd", ".sql.zst", "zstd (.sql.zst), fast and small",
     std::string_view("\x28\xB5\x2F\xFD", 4), true},
    {Compression::Gzip, "gzip", ".sql.gz", "gzip (.sql.gz)", std::string_view("\x1F\x8B", 2), true},
};
const CompressionKind& KindOf(Compression c);
// "none, zstd or gzip": the names for a message or a help text.
std::string CompressionNames();
// "*.sql *.sql.zst *.sql.gz": every backup file, for a file dialog's filter.
std::string BackupFilePatterns();
// Whether a file name ends in one of the kinds' extensions.
bool HasBackupExtension(std::string_view name);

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
