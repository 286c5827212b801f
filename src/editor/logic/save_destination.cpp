/*
 * Works out where a save writes and which free names the save dialog proposes, and only queries
 * the file system, never changes it. deriveDestination picks a path from the current file, its
 * provenance kind and an optional name. For kinds that force a new file, it passes the result
 * through avoidPath so the source is not replaced. freeCopyName tests each candidate through
 * deriveDestination, so the name it returns matches the path a save would really use.
 * copyDestination chooses between the two name finders based on the view model's state.
 */
#include "editor/logic/save_destination.hpp"

#include <functional>
#include <utility>

#include "editor/logic/view_model.hpp"
#include "platform/file_info.hpp"
#include "platform/paths.hpp"

namespace vt6::ui::zemedit::logic {

namespace {

bool exists(const std::string& path) { return platform::queryFileInfo(path).exists; }

// `first` when nothing is there, else "<stem> n<ext>" beside it for the
// first n from 2 that is free. Unbounded: each candidate is a real file.
std::string firstFreeSpaced(const std::string& directory, const std::string& first,
                            const std::function<bool(const std::string&)>& taken) {
    // The first candidate keeps only the file name of `first`, placed in `directory`; later
    // candidates insert " n" between stem and extension.
    std::string candidate = platform::joinPath(directory, platform::fileNamePart(first));
    const std::string stem = platform::fileStem(first);
    const std::string ext = platform::fileExtension(first);
    // Example: Kit.zem and Kit 2.zem exist, so this returns "<directory>/Kit 3.zem".
    for (uint64_t n = 2; taken(candidate); ++n)
        candidate = platform::joinPath(directory, stem + " " + std::to_string(n) + ext);
    return candidate;
}

} // namespace

bool kindForcesNew(int32_t kind) noexcept { return kind == 1 || kind == 2 || kind == 4; }

SaveDestination deriveDestination(const std::string& currentPath, int32_t kind, const std::string& directory,
                                  const std::string& name) {
    SaveDestination d;
    d.asNew = kindForcesNew(kind);
    if (name.empty()) {
        // No name and no forced kind means an overwrite of the current file itself.
        if (!d.asNew) {
            d.path = currentPath;
            return d;
        }
        d.path = firstFreeSpaced(directory, platform::fileNamePart(currentPath), exists);
        return d;
    }
    // Named forced saves go into `directory`; other named saves stay beside the current file.
    const std::string base = d.asNew ? directory : platform::parentPath(currentPath);
    std::string ext = platform::fileExtension(currentPath);
    // Example: currentPath "/a/Kit" with kind 0 and name "Drums" gives "/a/Drums.zem".
    if (ext.empty()) ext = ".zem";
    d.path = platform::joinPath(base, name + ext);
    // A signed source is never the file a save replaces, even when the name
    // and folder given are its own.
    if (d.asNew) d = avoidPath(std::move(d), currentPath);
    // Every named save counts as new, even one whose path equals the current file.
    d.asNew = true;
    return d;
}

SaveDestination avoidPath(SaveDestination destination, const std::string& protectedPath) {
    if (protectedPath.empty() || destination.path.empty()) return destination;
    if (platform::normalizePath(destination.path) != platform::normalizePath(protectedPath)) return destination;
    destination.path =
        firstFreeSpaced(platform::parentPath(destination.path), destination.path, [&](const std::string& c) {
            return exists(c) || platform::normalizePath(c) == platform::normalizePath(protectedPath);
        });
    return destination;
}

std::string freeCopyName(const std::string& path, int32_t kind, const std::string& directory) {
    const std::string stem = platform::fileStem(path);
    for (int n = 1; n <= 9999; ++n) {
        const std::string candidate = stem + "_" + std::to_string(n);
        // The check uses the full derived path, so the directory and extension match what the save
        // would write.
        if (!exists(deriveDestination(path, kind, directory, candidate).path)) return candidate;
    }
    return stem + "_copy";
}

std::string freeNewName(const std::string& base, const std::string& directory) {
    const std::string b = base.empty() ? std::string("Untitled") : base;
    if (!exists(platform::joinPath(directory, b + ".zem"))) return b;
    for (int n = 1; n <= 9999; ++n) {
        const std::string candidate = b + "_" + std::to_string(n);
        if (!exists(platform::joinPath(directory, candidate + ".zem"))) return candidate;
    }
    return b + "_copy";
}

std::string ZemEditViewModel::copyDestination(const std::string& directory) const {
    // An explicit destination wins over the file source, then the legacy source (treated as kind
    // 3), and only then the document name.
    if (!destinationPath.empty()) return freeCopyName(destinationPath, destinationKind, directory);
    if (fileSource) return freeCopyName(fileSource->path(), fileSource->sourceFormat(), directory);
    if (legacySource) return freeCopyName(legacySource->path(), 3, directory);
    return freeNewName(document.name, directory);
}

} // namespace vt6::ui::zemedit::logic
