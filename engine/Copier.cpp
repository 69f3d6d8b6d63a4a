#include "engine/Copier.h"

#include <algorithm>

#include "engine/CopyBatch.h"
#include "platform/Toolkit.h"

namespace vonkel {

int ProgressPosition(std::int64_t position, std::int64_t size, int min, int max) {
    if (size <= 0) return max;
    __extension__ using Wide = __int128;
    const Wide num = static_cast<Wide>(position) * (static_cast<Wide>(max) - min);
    Wide q = num / size;
    const Wide twiceRest = (num % size) * 2;  // same sign as num
    if (twiceRest > size || (twiceRest == size && q % 2 != 0)) ++q;
    if (-twiceRest > size || (-twiceRest == size && q % 2 != 0)) --q;
    const Wide pos = static_cast<Wide>(min) + q;
    return static_cast<int>(std::clamp<Wide>(pos, std::min(min, max), std::max(min, max)));
}

std::int64_t CopyFileWithProgress(const std::string& source, const std::string& dest,
                                  bool overwriteReadOnly, TProgressBar* progressBar) {
    int barMin = 0, barMax = 0;
    if (progressBar) {
        progressBar->SetPosition(0);
        barMin = progressBar->minimum();
        barMax = progressBar->maximum();
    }
    // The bar and the pump go through the file block by block, however many
    // blocks one call moved: a step per full block, and one for the last,
    // short or empty, block.
    std::int64_t shownBlocks = 0;
    const CopyStep step = [&](std::int64_t moved, std::int64_t size, bool atEnd) {
        for (; shownBlocks < moved / CopyBlockSize; ++shownBlocks) {
            progressBar->SetPosition(
                ProgressPosition((shownBlocks + 1) * CopyBlockSize, size, barMin, barMax));
            Application().ProcessMessages();
        }
        if (atEnd) {
            progressBar->SetPosition(ProgressPosition(moved, size, barMin, barMax));
            Application().ProcessMessages();
        }
    };
    CopyBatch batch;
    const std::int64_t result =
        batch.Add(source, dest, overwriteReadOnly, progressBar ? step : CopyStep{});
    // Copying to dest is what was asked: a file put there meanwhile is
    // replaced like one that was there before, under the same rules.
    const CopyBatch::Result done =
        batch.Commit({}, [overwriteReadOnly](const std::string&, const std::string& to,
                                             const CopyBatch::WaitingCopy&) {
            return NameDecision::At(to, overwriteReadOnly);
        });
    for (const CopyBatch::Outcome& o : done.copies)
        if (o.kind == CopyBatch::Outcome::Failed)
            throw EFileCopyException("Schrijffout", o.error, CopyKindWrite);
    if (done.folderError != 0)
        throw EFileCopyException("Schrijffout", done.folderError, CopyKindWrite);
    return result;
}

}  // namespace vonkel
