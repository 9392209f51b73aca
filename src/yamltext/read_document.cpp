#include "yamltext/read_document.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "yamltext/reader.h"

namespace brindle::yaml {

namespace {

// Below this, a piece of a document is not worth a thread of its own.
constexpr size_t kSplitPieceBytes = 8u << 20;
constexpr unsigned kMostPieces = 16;
#ifdef BRINDLE_TEST_SEAMS
size_t splitPieceBytes = kSplitPieceBytes;
#else
constexpr size_t splitPieceBytes = kSplitPieceBytes;
#endif

}  // namespace

TextRead readFirstDocument(const ReadAt& readAt, uint64_t size, unsigned processors, Document& doc,
                           int& readErrno, uint64_t deferFrom) {
    // The first failed read is the text's error, whichever thread met it.
    std::atomic<int> failed{0};
    ReadAt reading = [&](char* buf, size_t n, uint64_t offset) {
        long got = readAt(buf, n, offset);
        if (got < 0) {
            int none = 0;
            failed.compare_exchange_strong(none, errno ? errno : EIO);
        }
        return got;
    };
    auto outcome = [&](bool parsed) {
        readErrno = failed;
        if (readErrno) return TextRead::ReadFailed;
        return parsed ? TextRead::Parsed : TextRead::Unparsed;
    };

    uint64_t pieces = std::min<uint64_t>({processors, size / splitPieceBytes, kMostPieces});
    // A document whose items are taken as they close is read as one piece: taking them
    // costs less memory and processor time than parsing pieces apart costs wall time.
    if (pieces >= 2 && !doc.taker) {
        // It reads the whole text, as the parse below does.
        bool split = parseFirstDocumentSplit(reading, size, static_cast<unsigned>(pieces), doc, nullptr, deferFrom);
        if (split || failed) return outcome(split);
    }
    uint64_t pos = 0;
    auto next = [&](char* buf, size_t n) {
        long got = reading(buf, n, pos);
        if (got > 0) pos += static_cast<uint64_t>(got);
        return got;
    };
    // Skimmed first: it reads the text to its end or gives way, and a text it declines is
    // read again as it is.
    if (parseFirstDocumentSkimmed(next, doc, deferFrom) == SkimCheck::None) return outcome(true);
    if (failed) return outcome(false);
    pos = 0;
    bool parsed = parseFirstDocumentInPieces(next, doc);
    if (parsed) {
        // A failed read anywhere in the text counts, whatever the document holds.
        char rest[64 * 1024];
        while (next(rest, sizeof rest) > 0) {
        }
    }
    return outcome(parsed);
}

#ifdef BRINDLE_TEST_SEAMS
void setSplitPieceBytes(size_t bytes) { splitPieceBytes = bytes ? bytes : kSplitPieceBytes; }
#endif

}  // namespace brindle::yaml
