// The fast line differ against the plain model on arbitrary pairs of texts: the same edit
// script at every frontier keep limit, and the same report byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compare/diff.h"
#include "compare/diff_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says where the rest is cut into the host text and the inline text.
    const size_t rest = size - 1;
    const size_t cut = rest * data[0] / 255;
    const char* p = reinterpret_cast<const char*>(data + 1);
    const std::string host(p, cut), inl(p + cut, rest - cut);

    namespace model = brindle::diff_model;
    const std::vector<std::string> A = model::plainLines(host), B = model::plainLines(inl);
    // The model keeps every frontier: leave out pairs it would need too much memory for.
    if (model::plainScriptMemory(A.size(), B.size()) > (size_t{4} << 20)) return 0;

    const std::vector<brindle::EditOp> want = model::plainScript(A, B);
    const brindle::TextLines th = brindle::splitLines(host), ti = brindle::splitLines(inl);
    std::vector<uint32_t> ih, ii;
    brindle::internLines(th, ti, ih, ii);
    for (size_t limit : {brindle::kFrontierKeepLimit, size_t{0}, size_t{5}}) {
        if (brindle::editScript(ih, ii, limit) != want) std::abort();
    }
    if (brindle::diffReport("/f", host, inl) != model::plainReport("/f", host, inl)) std::abort();
    return 0;
}
