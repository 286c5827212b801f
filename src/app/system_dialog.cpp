#include "app/system_dialog.hpp"

#include <vector>

namespace vt6::maker {

namespace {

// Whether a program is on the search path, asked as the framework asks.
bool programAvailable(const juce::String& name) {
    juce::ChildProcess which;
    if (!which.start(juce::StringArray{"which", name}, 0)) return false;
    which.waitForProcessToFinish(60 * 1000);
    return which.getExitCode() == 0;
}

// The window the dialog belongs to, for the window manager.
juce::String topWindowId() {
    if (auto* top = juce::TopLevelWindow::getActiveTopLevelWindow())
        return juce::String(static_cast<juce::uint64>(reinterpret_cast<juce::pointer_sized_uint>(top->getWindowHandle())));
    return {};
}

// The folder the dialog opens in: the start's, else the home folder, where
// the framework's runner also began.
juce::File dialogFolder(const juce::File& start) {
    if (start.isDirectory()) return start;
    if (start != juce::File() && start.getParentDirectory().isDirectory()) return start.getParentDirectory();
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

// The path the dialog starts on, by its full path, so that the program's
// working folder stays where it is. A save starts in its folder with the
// start's name proposed, whether that file is there or not.
juce::String dialogStart(const juce::File& start, DialogAsk ask) {
    const juce::File folder = dialogFolder(start);
    const juce::String inFolder = folder.getFullPathName().trimCharactersAtEnd("/") + "/";
    if (ask == DialogAsk::saveFile && start != juce::File() && !start.isDirectory())
        return inFolder + start.getFileName();
    return start.existsAsFile() ? start.getFullPathName() : inFolder;
}

}  // namespace

DialogAsk dialogAsk(int flags) {
    using Browser = juce::FileBrowserComponent;
    if ((flags & Browser::saveMode) != 0) return DialogAsk::saveFile;
    if ((flags & Browser::canSelectFiles) == 0 && (flags & Browser::canSelectDirectories) != 0) return DialogAsk::folder;
    if ((flags & Browser::canSelectMultipleItems) != 0) return DialogAsk::files;
    return DialogAsk::openFile;
}

std::shared_ptr<SystemDialogRun> SystemDialogRun::launch(const FileChooserRequest& request, Done onResult) {
    // Only the message thread calls it; the reader thread only passes it on.
    const auto done = std::make_shared<Done>(std::move(onResult));
    auto run = std::make_shared<SystemDialogRun>();
    const bool kdialog = programAvailable("kdialog") &&
                         (juce::SystemStats::getEnvironmentVariable("KDE_FULL_SESSION", {}).equalsIgnoreCase("true") ||
                          !programAvailable("zenity"));
    const DialogAsk ask = dialogAsk(request.flags);
    const std::string separator = kdialog ? "\n" : "/";
    const juce::StringArray args = kdialog ? kdialogArgs(request, ask) : zenityArgs(request, ask);
    // kdialog's save dialog asks before replacing, and cannot be told
    // not to; zenity is not asked to.
    const bool dialogAsks = kdialog && ask == DialogAsk::saveFile;
    std::weak_ptr<SystemDialogRun> weak = run;
    std::vector<std::string> programArgs;
    for (const auto& arg : args) programArgs.push_back(arg.toStdString());
    // Taken before the dialog can show anything: whatever the user then
    // picks, a change to it after this moment is one they may not have seen.
    const std::optional<platform::FileClockMark> asksSince =
        dialogAsks ? std::optional(platform::fileClockMark()) : std::nullopt;
    if (!run->program_.start(programArgs)) {
        juce::MessageManager::callAsync([weak, done] {
            if (weak.lock() != nullptr) (*done)({}, std::nullopt);
        });
        return run;
    }
    run->reader_ = std::thread([self = run.get(), weak, separator, ask, dialogAsks = asksSince, done] {
        // Until the dialog itself has ended, not until its output closes:
        // a child it left may hold that open for as long as it likes.
        const platform::ProgramAnswer answer = self->program_.collect();
        if (answer.stopped) return;
        juce::MessageManager::callAsync([weak, separator, ask, dialogAsks, done, output = answer.output,
                                         chosen = answer.succeeded] {
            // A run closed meanwhile answers nothing.
            auto alive = weak.lock();
            if (alive == nullptr) return;
            // Cancel, a dialog that failed and one ended by a signal
            // choose nothing, whatever they printed first.
            ChosenFiles files;
            if (chosen && ask == DialogAsk::files) {
                files = readDialogAnswer(output, separator);
            } else if (const juce::File file = chosen ? fileFromDialogAnswer(output) : juce::File();
                       file != juce::File()) {
                files.files.add(file);
            }
            (*done)(files, dialogAsks);
        });
    });
    return run;
}

SystemDialogRun::~SystemDialogRun() {
    program_.stop();
    if (reader_.joinable()) reader_.join();
}

juce::StringArray SystemDialogRun::zenityArgs(const FileChooserRequest& request, DialogAsk ask) {
    juce::StringArray args{"env"};
    if (const auto window = topWindowId(); window.isNotEmpty()) args.add("WINDOWID=" + window);
    args.addArray({"zenity", "--file-selection"});
    if (ask == DialogAsk::files) args.addArray({"--multiple", "--separator=/"});
    if (ask == DialogAsk::saveFile) args.add("--save");
    if (ask == DialogAsk::folder) args.add("--directory");
    if (request.title.isNotEmpty()) args.add("--title=" + request.title);
    if (ask != DialogAsk::folder && request.patterns.isNotEmpty() && request.patterns != "*" &&
        request.patterns != "*.*") {
        juce::StringArray patterns;
        patterns.addTokens(request.patterns, ";,|", "\"");
        args.add("--file-filter=" + patterns.joinIntoString(" "));
    }
    args.add("--filename=" + dialogStart(request.start, ask));
    return args;
}

juce::StringArray SystemDialogRun::kdialogArgs(const FileChooserRequest& request, DialogAsk ask) {
    juce::StringArray args{"kdialog"};
    if (request.title.isNotEmpty()) args.add("--title=" + request.title);
    if (const auto window = topWindowId(); window.isNotEmpty()) args.addArray({"--attach", window});
    switch (ask) {
        case DialogAsk::files:
            args.addArray({"--multiple", "--separate-output", "--getopenfilename"});
            break;
        case DialogAsk::openFile:
            args.add("--getopenfilename");
            break;
        case DialogAsk::saveFile:
            args.add("--getsavefilename");
            break;
        case DialogAsk::folder:
            args.add("--getexistingdirectory");
            break;
    }
    args.add(dialogStart(request.start, ask));
    if (ask != DialogAsk::folder) args.add("(" + request.patterns.replaceCharacter(';', ' ') + ")");
    return args;
}

juce::File fileFromDialogAnswer(const std::string& whole) {
    std::string answer = whole;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    // Both dialogs answer with a full path; anything else is no file of
    // theirs, and the framework's File would read it from the working folder.
    if (answer.empty() || answer.front() != '/') return {};
    return juce::File(juce::String::fromUTF8(answer.c_str()));
}

ChosenFiles readDialogAnswer(const std::string& whole, const std::string& separator) {
    std::string answer = whole;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    const auto file = [](const std::string& path) { return juce::File(juce::String::fromUTF8(path.c_str())); };
    ChosenFiles chosen;
    if (answer.empty() || separator.empty()) return chosen;
    if (separator == "/") {
        // "/a/x.wav//b/y.wav": each path after the first keeps its "/".
        size_t from = 0;
        for (size_t at; (at = answer.find("//", from)) != std::string::npos; from = at + 1)
            chosen.files.add(file(answer.substr(from, at - from)));
        chosen.files.add(file(answer.substr(from)));
        return chosen;
    }
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t at = answer.find(separator, from);
        parts.push_back(answer.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + separator.size();
    }
    const auto joined = [&](size_t i, size_t j) {
        std::string path = parts[i];
        for (size_t k = i + 1; k < j; ++k) path += separator + parts[k];
        return path;
    };
    // Every path the dialog gives is a full one, so a part without "/" at
    // its start goes on the name before it, never to the working folder.
    // Of the ways left, the one whose names leave the fewest parts naming
    // nothing (a file may have gone meanwhile); where two leave as many, the
    // lines stay apart. split[j]: where the last name of the best way for the
    // first j parts starts. A name of more than kMostLines lines is not
    // looked for, so a long list costs a few looks a file.
    const size_t n = parts.size();
    constexpr size_t none = std::string::npos;
    constexpr size_t kMostLines = 16;
    std::vector<size_t> cost(n + 1, none), split(n + 1, none);
    // there[i * kMostLines + (j - i - 1)]: whether parts i to j name a file
    // that is there; -1 where the name was never a candidate.
    std::vector<signed char> there(n * kMostLines, -1);
    const auto isThere = [&](size_t i, size_t j) { return there[i * kMostLines + (j - i - 1)]; };
    cost[0] = 0;
    for (size_t j = 1; j <= n; ++j)
        for (size_t i = j; i-- > 0 && j - i <= kMostLines;) {
            if (cost[i] == none || parts[i].rfind('/', 0) != 0) continue;
            const bool found = file(joined(i, j)).existsAsFile();
            there[i * kMostLines + (j - i - 1)] = found ? 1 : 0;
            const size_t c = cost[i] + (found ? 0 : j - i);
            if (c < cost[j]) {
                cost[j] = c;
                split[j] = i;
            }
        }
    if (cost[n] == none) return chosen;
    std::vector<std::pair<size_t, size_t>> taken;
    for (size_t j = n; j > 0; j = split[j]) taken.insert(taken.begin(), {split[j], j});
    for (const auto& [i, j] : taken) chosen.files.add(file(joined(i, j)));

    // A name taken is in doubt where another reading, naming as many files
    // that are there, has in its place a file that is there too: kdialog's
    // answer for "a" and "b" is that for "a\nb" as well. rest[i]: the fewest
    // parts naming nothing in the parts from i on.
    std::vector<size_t> rest(n + 1, none);
    rest[n] = 0;
    for (size_t i = n; i-- > 0;)
        for (size_t j = i + 1; j <= n && j - i <= kMostLines; ++j)
            if (const auto t = isThere(i, j); t >= 0 && rest[j] != none)
                rest[i] = std::min(rest[i], rest[j] + (t == 1 ? 0 : j - i));
    // A name there on a best reading.
    const auto thereOnBest = [&](size_t a, size_t b) {
        return isThere(a, b) == 1 && cost[a] != none && rest[b] != none && cost[a] + rest[b] == cost[n];
    };
    for (size_t k = 0; k < taken.size(); ++k) {
        const auto [i, j] = taken[k];
        if (isThere(i, j) != 1) continue;
        bool doubt = false;
        for (size_t a = i + 1 > kMostLines ? i + 1 - kMostLines : 0; a < j && !doubt; ++a)
            for (size_t b = std::max(a, i) + 1; b <= n && b - a <= kMostLines && !doubt; ++b)
                doubt = (a != i || b != j) && thereOnBest(a, b);
        if (doubt) chosen.doubtful.add(chosen.files[static_cast<int>(k)]);
    }
    return chosen;
}

juce::Array<juce::File> filesFromDialogAnswer(const std::string& answer, const std::string& separator) {
    return readDialogAnswer(answer, separator).files;
}

}  // namespace vt6::maker
