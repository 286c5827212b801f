/*
 * Reads and writes the number text of sliders and runs a one-line text box that opens over a
 * slider. showSliderValueMenu shows a two-item menu, and its answer reaches
 * SliderMenuCapture::onResult, which either resets the slider or calls ValueEntry::open. open puts
 * a TextEditor on the slider's host and routes Return, Escape and focus loss through a weak
 * pointer to the entry and then fromBox. commit parses the text with parseValueText, snaps and
 * clamps the value, closes the box and only then sets the slider. The entry's shared self_ pointer
 * and its inBoxCallback_ flag keep late callbacks and deletions inside a callback harmless.
 */
#include "widgets/value_entry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "widgets/menus.hpp"
#include "widgets/message_boxes.hpp"
#include "widgets/theme.hpp"

namespace vt6::ui::widgets {

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    // The next search starts past the inserted text, at at + to.size(), so a replacement that
    // itself contains `from` is never scanned again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool numberStartsAt(const std::string& s, std::size_t i) {
    if (i >= s.size()) return false;
    if (isDigit(s[i])) return true;
    // A sign or point counts only when a digit or point follows it: "-5" and ".5" start a number,
    // while "-" alone or "-x" do not. "+." passes here, but readNumber rejects it.
    if (s[i] == '+' || s[i] == '-' || s[i] == '.')
        return i + 1 < s.size() && (isDigit(s[i + 1]) || s[i + 1] == '.');
    return false;
}

std::size_t skipSpaces(const std::string& s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// A decimal number at the start of s: sign, digits, point, exponent; length
// is how many characters it took. No value when nothing is read or the number
// is not finite; a number too small to represent reads as the nearest
// representable one.
std::optional<double> readNumber(std::string_view s, std::size_t& length) {
    std::size_t sign = 0;
    bool negative = false;
    // The sign is stripped by hand because std::from_chars takes no leading '+'. A second sign is
    // refused below, so "--5" gives no value.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        sign = 1;
    }
    const char* first = s.data() + sign;
    const char* last = s.data() + s.size();
    if (first == last || *first == '+' || *first == '-') return std::nullopt;
    double value = 0.0;
    // The general format accepts fixed and scientific forms, so "1.5e3" reads 1500 with a length
    // of 5.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (end == first) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Overflow is not a value; underflow is (what the C library gives).
        const std::string consumed(first, end);
        // Only the consumed characters are read again, so trailing text such as a unit cannot
        // change what strtod sees.
        value = std::strtod(consumed.c_str(), nullptr);
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    // The length counts the sign too. For "-2.5dB" it is 1 + 3 = 4.
    length = sign + static_cast<std::size_t>(end - first);
    return negative ? -value : value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, so the comparison does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool disabledInHierarchy(const juce::Component& component) {
    // The check walks up to the root, so a slider inside any disabled ancestor counts as disabled.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled()) return true;
    return false;
}

juce::String fromUtf8(const std::string& s) { return juce::String::fromUTF8(s.data(), static_cast<int>(s.size())); }

}  // namespace

std::string normaliseNumberText(std::string_view utf8) {
    std::string s(utf8);
    replaceAll(s, "\xe2\x88\x92", "-");  // minus sign
    replaceAll(s, "\xe2\x80\x93", "-");  // en dash
    replaceAll(s, "\xe2\x80\x94", "-");  // em dash
    replaceAll(s, "\xe2\x88\x9e", "inf");
    return s;
}

std::optional<double> parseValueText(std::string_view utf8) {
    std::string s = normaliseNumberText(utf8);
    const auto first = s.find_first_not_of(" \t\n\r");
    // Text that is empty or only whitespace has no value.
    if (first == std::string::npos) return std::nullopt;
    s = s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);

    // With no point and exactly one comma, the comma is a decimal comma, so "2,5" reads 2.5.
    // Otherwise every comma is dropped as a group separator, so "1,234.5" reads 1234.5.
    if (s.find('.') == std::string::npos && std::count(s.begin(), s.end(), ',') == 1)
        s[s.find(',')] = '.';
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    if (s.empty()) return std::nullopt;

    // "c" or "centre" reads as 0 only when no digit appears anywhere. "c5" falls through and
    // fails, because no number starts at position 0.
    if ((s.front() == 'c' || s.front() == 'C') && std::none_of(s.begin(), s.end(), isDigit)) return 0.0;

    std::size_t pos = 0;
    double factor = 1.0;
    // The L/R prefix is taken only when a number follows, perhaps after spaces: "L 30" reads -30
    // and "R30" reads 30. "Left" keeps pos at 0 and then fails.
    if (s.front() == 'l' || s.front() == 'L' || s.front() == 'r' || s.front() == 'R') {
        const std::size_t after = skipSpaces(s, 1);
        if (numberStartsAt(s, after)) {
            pos = after;
            factor = (s.front() == 'l' || s.front() == 'L') ? -1.0 : 1.0;
        }
    }

    {
        std::size_t i = pos;
        double sign = 1.0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            sign = s[i] == '-' ? -1.0 : 1.0;
            ++i;
        }
        i = skipSpaces(s, i);
        // Infinity is checked before numberStartsAt because "inf" does not start with a digit.
        // Only three letters are compared, so "Inf dB" also reads as infinity.
        if (i + 3 <= s.size() && equalsIgnoringCase(std::string_view(s).substr(i, 3), "inf"))
            return sign * factor * std::numeric_limits<double>::infinity();
    }

    if (!numberStartsAt(s, pos)) return std::nullopt;
    std::size_t length = 0;
    const auto number = readNumber(std::string_view(s).substr(pos), length);
    if (!number) return std::nullopt;
    double value = *number * factor;
    // After the number, a 'k' beyond optional spaces multiplies by 1000, so "1.5 kHz" reads 1500.
    // Any other trailing text is ignored, so "3 dB" reads 3.
    const std::size_t after = skipSpaces(s, pos + length);
    if (after < s.size() && (s[after] == 'k' || s[after] == 'K')) value *= 1000.0;
    return value;
}

std::string formatNumber(double x, int decimals) {
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    const int d = std::clamp(decimals, 0, 9);
    // The first call with a null buffer only measures the length. The second call writes into a
    // buffer one byte longer, leaving room for the terminator.
    const int length = std::snprintf(nullptr, 0, "%.*f", d, x);
    if (length <= 0) return {};
    std::string s(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(s.data(), s.size(), "%.*f", d, x);
    s.resize(static_cast<std::size_t>(length));
    // Zeros are trimmed only after a point. With 0 decimals, "100" would otherwise lose its zeros
    // and become "1".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // -0.0001 with 3 decimals prints "-0.000", which trims to "-0" and is shown as "0".
    if (s == "-0") s = "0";
    return s;
}

juce::String formatNumber3(double x) { return fromUtf8(formatNumber(x, 3)); }

juce::String rangeHintText(const juce::Slider& slider, const juce::String& unit) {
    auto text = formatNumber3(slider.getMinimum()) + juce::String::fromUTF8(" \xe2\x80\x93 ") +
                formatNumber3(slider.getMaximum());
    if (unit.isNotEmpty()) text << " " << unit;
    return text;
}

juce::Component* valueBoxHost(juce::Component& slider) {
    auto* top = slider.getTopLevelComponent();
    // A resizable window asserts on children of its own; its content
    // component is the window's face.
    if (auto* window = dynamic_cast<juce::ResizableWindow*>(top))
        if (auto* content = window->getContentComponent()) return content;
    return top;
}

juce::Rectangle<int> valueBoxBounds(juce::Rectangle<int> s, juce::Rectangle<int> host) {
    constexpr int kMinWidth = 72, kHeight = 22;
    const int bw = std::max(s.getWidth(), kMinWidth);
    // The box is centred on the slider. For a slider 40 wide at x=10, bw is 72 and x = 10 + 20 -
    // 36 = -6, which the clamp below moves to 0.
    int x = s.getX() + s.getWidth() / 2 - bw / 2;
    int y = s.getY() + s.getHeight() / 2 - kHeight / 2;
    x = std::max(0, std::min(x, host.getWidth() - bw));
    y = std::max(0, std::min(y, host.getHeight() - kHeight));
    // In a host narrower or lower than the box, the position is pinned at 0 and the size shrinks
    // to the host.
    return {x, y, std::min(bw, host.getWidth()), std::min(kHeight, host.getHeight())};
}

// Each box callback holds only a weak_ptr to this shared cell, which is how it can tell whether
// the entry still exists.
ValueEntry::ValueEntry() : self_(std::make_shared<ValueEntry*>(this)) {}

ValueEntry::~ValueEntry() {
    *self_ = nullptr;
    close();
}

void ValueEntry::close() {
    target_ = nullptr;
    if (box_ == nullptr) return;
    // Ownership is moved out before removal, so box_ is already null. A focus-loss callback fired
    // by the removal then fails the sender check in fromBox.
    std::unique_ptr<juce::TextEditor> box = std::move(box_);
    std::unique_ptr<juce::KeyListener> returnAtOnce = std::move(returnAtOnce_);
    if (auto* parent = box->getParentComponent()) parent->removeChildComponent(box.get());
    // Deleting the editor now would destroy the object whose callback is still running. The posted
    // lambda holds the last references, so deletion waits for a later pass of the message loop.
    // Outside a callback, both unique_ptrs delete at the end of the scope.
    if (inBoxCallback_) {
        // The framework is still inside the box's own callback, or inside
        // the listener's.
        std::shared_ptr<juce::TextEditor> retired(std::move(box));
        std::shared_ptr<juce::KeyListener> retiredListener(std::move(returnAtOnce));
        juce::MessageManager::callAsync([retired, retiredListener] {});
    }
}

void ValueEntry::fromBox(juce::TextEditor* sender, void (ValueEntry::*reaction)()) {
    // Late callbacks of a box already closed (a focus loss posted while it
    // was removed) belong to no entry.
    if (sender == nullptr || sender != box_.get()) return;
    // Only the outermost call clears the flag. A nested box callback, such as one set off while
    // committing, leaves it set until the first one returns.
    const bool outer = !inBoxCallback_;
    inBoxCallback_ = true;
    (this->*reaction)();
    if (outer) inBoxCallback_ = false;
}

void ValueEntry::open(juce::Slider& slider, const juce::String& currentText, const juce::String& title,
                      const juce::String& unit, SnapFunction snap) {
    close();
    // The `!(min < max)` form rejects an empty range and a NaN bound alike.
    if (disabledInHierarchy(slider) || !(slider.getMinimum() < slider.getMaximum())) return;
    auto* host = valueBoxHost(slider);
    if (host == nullptr || host == &slider) return;  // nowhere to show a box

    target_ = &slider;
    initialText_ = currentText;
    snap_ = std::move(snap);

    auto box = std::make_unique<juce::TextEditor>();
    box->setMultiLine(false);
    box->setJustification(juce::Justification::centred);
    box->setFont(makeFont(kTypeValue));
    box->setColour(juce::TextEditor::backgroundColourId, themeColour(ThemeColour::fieldBackground));
    box->setColour(juce::TextEditor::textColourId, themeColour(ThemeColour::textPrimary));
    box->setColour(juce::TextEditor::outlineColourId, themeColour(ThemeColour::border));
    box->setColour(juce::TextEditor::focusedOutlineColourId, themeColour(ThemeColour::border));
    box->setColour(juce::TextEditor::highlightColourId, themeColour(ThemeColour::accentWash));
    box->setColour(juce::CaretComponent::caretColourId, themeColour(ThemeColour::accent));
    juce::String name = title.isNotEmpty() ? title : slider.getTitle();
    if (name.isEmpty()) name = "Value";
    name << ": type a value";
    box->setTitle(name);
    box->setName(name);
    const auto hint = rangeHintText(slider, unit);
    box->setTooltip(hint);
    box->setTextToShowWhenEmpty(hint, themeColour(ThemeColour::textMuted));
    box->setText(currentText, false);
    // The slider's bounds are converted into the host's coordinates before the box is placed.
    box->setBounds(valueBoxBounds(host->getLocalArea(&slider, slider.getLocalBounds()), host->getLocalBounds()));

    auto* raw = box.get();
    const std::weak_ptr<ValueEntry*> self = self_;
    // A callback does nothing once the entry is gone. It passes its own box pointer along, so
    // fromBox ignores callbacks from a box that has since been replaced.
    const auto route = [self, raw](void (ValueEntry::*reaction)()) {
        return [self, raw, reaction] {
            if (const auto alive = self.lock(); alive && *alive != nullptr) (*alive)->fromBox(raw, reaction);
        };
    };
    box->onReturnKey = route(&ValueEntry::commitOnReturn);
    box->onEscapeKey = route(&ValueEntry::cancelOnEscape);
    box->onFocusLost = route(&ValueEntry::commitOnFocusLost);
    // The box's own Return is told through a message it posts, read after
    // every key already typed: the keys typed on after Return went into
    // the value first (45 for 4).
    returnAtOnce_ = returnActsAtOnce(*box, route(&ValueEntry::commitOnReturn));

    box_ = std::move(box);
    box_->setVisible(true);
    // The box is added last, so it sits above the host's other children.
    host->addChildComponent(box_.get());
    box_->selectAll();
    box_->grabKeyboardFocus();
    // Opened from a menu's answer, the focus is handed back to the window
    // after this returns; take it again once that is done.
    juce::MessageManager::callAsync([box = juce::Component::SafePointer<juce::TextEditor>(raw)] {
        if (box != nullptr && box->isShowing() && !box->hasKeyboardFocus(false)) box->grabKeyboardFocus();
    });
}

bool ValueEntry::commit() {
    // With no box open there is nothing to commit, and that counts as done.
    if (box_ == nullptr) return true;
    if (target_ == nullptr) {
        close();
        return true;
    }
    const auto text = box_->getText();
    // Unchanged text leaves the value alone, even when that text would not parse back to the same
    // value.
    if (text == initialText_) {
        close();
        return true;
    }
    auto value = parseValueText(text.toStdString());
    if (!value) return false;
    double v = snap_ ? snap_(*value) : *value;
    // A snap function can return NaN to refuse a value, and the box then stays open.
    if (std::isnan(v)) return false;
    juce::Slider* slider = target_.getComponent();
    // Infinite input ends up at a bound: "inf" sets the maximum and "-inf" the minimum.
    v = std::clamp(v, slider->getMinimum(), slider->getMaximum());
    // The slider is fetched before close() clears target_. Closing first means listeners reacting
    // to the new value already see the box gone.
    close();
    // The gesture notification brackets the change, so listeners see a single gesture.
    const juce::Slider::ScopedDragNotification gesture(*slider);
    slider->setValue(v, juce::sendNotificationSync);
    return true;
}

void ValueEntry::commitOnReturn() { commit(); }

void ValueEntry::cancelOnEscape() { close(); }

void ValueEntry::commitOnFocusLost() {
    // On focus loss, unreadable text is discarded rather than leaving the box open.
    if (!commit()) close();
}

juce::PopupMenu makeSliderValueMenu(const juce::Slider& slider, const juce::String& defaultText) {
    const bool enabled = !disabledInHierarchy(slider);
    juce::PopupMenu menu;
    menu.addItem(kTypeValueItem, juce::String::fromUTF8("Type a value\xe2\x80\xa6"), enabled);
    juce::String reset = "Reset to default";
    if (defaultText.isNotEmpty()) reset << " (" << defaultText << ")";
    // Reset also needs double-click return to be enabled, because it restores that value.
    menu.addItem(kResetValueItem, reset, enabled && slider.isDoubleClickReturnEnabled());
    return menu;
}

void SliderMenuCapture::onResult(int item) const {
    auto* target = slider.getComponent();
    // Item 0 means the menu was dismissed. A slider deleted while the menu was open also ends the
    // call here.
    if (target == nullptr || item == 0) return;
    if (item == kTypeValueItem) {
        if (entry != nullptr) entry->open(*target, currentText, title, unit, snap);
    } else if (item == kResetValueItem) {
        const juce::Slider::ScopedDragNotification gesture(*target);
        target->setValue(target->getDoubleClickReturnValue(), juce::sendNotificationSync);
    }
}

void showSliderValueMenu(ValueEntry& entry, juce::Slider& slider, const juce::String& currentText,
                         const juce::String& title, const juce::String& unit, const juce::String& defaultText,
                         SnapFunction snap) {
    // The capture is copied into the menu's callback. Only the slider is guarded, so the entry
    // must outlive the menu.
    SliderMenuCapture capture{&slider, &entry, currentText, title, unit, std::move(snap)};
    showMenuAsync(makeSliderValueMenu(slider, defaultText), juce::PopupMenu::Options().withTargetComponent(&slider),
                  [capture](int item) { capture.onResult(item); });
}

}  // namespace vt6::ui::widgets
