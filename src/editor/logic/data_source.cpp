/*
 * Serves the edit document's model and peak rows from either an opened file or a bare shared
 * model. Both sources cut their rows through peakRowOf and count them in their own PeakStats. A
 * FileDataSource is made only through open. A legacy source with a null model answers with one
 * static empty model.
 */
#include "editor/logic/data_source.hpp"

namespace vt6::ui::zemedit::logic {

std::span<const uint8_t> peakRowOf(const fmt::Zem6Model& model, uint32_t row, PeakStats& stats) {
    // Each point takes two bytes. With 256 points a row is 512 bytes, so row 3 starts at byte 1536
    // and needs at least 2048 peak bytes.
    const uint64_t rowBytes = uint64_t{model.points_per_sample} * 2;
    if (rowBytes == 0) return {};
    // 32-bit row times at most 2^17 bytes: no wrap in 64 bits.
    const uint64_t start = uint64_t{row} * rowBytes;
    // A row past the end, or a peaks table too short for it, gives an empty span and counts
    // nothing.
    if (start + rowBytes > model.peaks.size()) return {};
    stats.peakBytesServed += rowBytes;
    ++stats.peakRowsServed;
    return {model.peaks.data() + start, static_cast<size_t>(rowBytes)};
}

FileDataSource::FileDataSource(fmt::Zem6File file, std::string path)
    : file_(std::make_shared<const fmt::Zem6File>(std::move(file))), path_(std::move(path)) {
    stats_.sampleCount = file_->model.samples.size();
}

fmt::Result<std::unique_ptr<FileDataSource>> FileDataSource::open(const std::string& path, EditStatus& status,
                                                                  const fmt::ReadPolicy& policy) {
    fmt::Result<fmt::Zem6File> opened = fmt::openZem6File(path, policy);
    if (!opened.ok()) {
        status.code = kEditStatusOpenFailed;
        status.text = opened.message();
        return opened.takeError();
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<FileDataSource>(new FileDataSource(std::move(opened).value(), path));
}

std::span<const uint8_t> FileDataSource::peakRow(uint32_t row) { return peakRowOf(file_->model, row, stats_); }

int32_t FileDataSource::sourceFormat() const { return static_cast<int32_t>(file_->report.provenance.badge); }

namespace {

const fmt::Zem6Model& emptyModel() {
    static const fmt::Zem6Model model;
    return model;
}

} // namespace

LegacyModelDataSource::LegacyModelDataSource(std::shared_ptr<const fmt::Zem6Model>&& model, std::string&& path)
    : model_(std::move(model)), path_(std::move(path)) {
    model.reset();
    // A moved-from std::string is left unspecified by the standard, so clearing it makes the
    // caller's path empty as promised; the moved-from shared_ptr is already null.
    path.clear();
    stats_.sampleCount = model_ ? model_->samples.size() : 0;
}

const fmt::Zem6Model& LegacyModelDataSource::model() const { return model_ ? *model_ : emptyModel(); }

std::span<const uint8_t> LegacyModelDataSource::peakRow(uint32_t row) { return peakRowOf(model(), row, stats_); }

} // namespace vt6::ui::zemedit::logic
