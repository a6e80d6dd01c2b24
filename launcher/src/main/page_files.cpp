#include "main/page_files.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

#include "main/packed_file.h"

namespace page_files {

// Written at build time by tools/pack_files from the page's files.
extern const PackedFile page_files_data[];
extern const std::size_t page_files_data_count;

std::optional<std::string> unpack(const PackedFile& file) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out(file.original_size, '\0');
    std::size_t available_in = file.size;
    const uint8_t* next_in = file.data;
    std::size_t available_out = out.size();
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());

    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // With the whole input and an output buffer of the recorded size, a well-formed file
    // finishes in one call. NEEDS_MORE_OUTPUT means the data is larger than recorded;
    // NEEDS_MORE_INPUT means it was cut short.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    if (available_in != 0 || available_out != 0) return std::nullopt;
    return out;
}

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> read(std::string_view key) {
    for (std::size_t i = 0; i < page_files_data_count; ++i) {
        const PackedFile& file = page_files_data[i];
        if (key == file.key) return unpack(file);
    }
    return std::nullopt;
}

std::string mime_type(std::string_view key) {
    if (ends_with(key, ".html")) return "text/html; charset=utf-8";
    if (ends_with(key, ".js")) return "text/javascript; charset=utf-8";
    if (ends_with(key, ".css")) return "text/css; charset=utf-8";
    if (ends_with(key, ".png")) return "image/png";
    return "application/octet-stream";
}

}  // namespace page_files
