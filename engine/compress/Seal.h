#pragma once
// A compressed backup ends in a seal: the XXH3-64 of the compressed bytes before it, in a form
// the decompressors skip (a zstd skippable frame; an empty gzip member whose comment holds it).
// A restore that finds the seal intact knows the file is as it was written without
// decompressing it an extra time first.
#include "engine/compress/Compression.h"
#include "engine/core/Yielder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

// The seal's bytes for a file of this kind whose compressed bytes hash to hash.
std::string MakeSeal(Compression kind, std::uint64_t hash);

// None: the file has no seal (plain, or written before seals); true: the bytes before the seal
// hash to it; false: they do not (the file was changed or cut and mended).
std::optional<bool> CheckSeal(const std::string& path, Yielder* yielder = nullptr);

} // namespace quorvane
