/*
 * Paints the program's two button kinds. V6Button shows text or an icon from makeIcon, in colours
 * chosen by style, tone and state. V6IconButton draws one of many glyphs from paths, with an
 * optional label beside it. Both fill their state from paintStateOf and then overwrite hover and
 * press with what JUCE passes in. Both paint inside a transparency layer when disabled and draw
 * the focus ring after that layer ends, so the ring is never faded. The file-local helpers turn
 * strokes into fillable shapes, so each glyph can be painted with one fillPath in a single colour.
 */
#include "widgets/buttons.hpp"

#include <algorithm>
#include <cmath>

#include "widgets/paint.hpp"

namespace vt6::ui::widgets {

namespace {

constexpr float kPi = juce::MathConstants<float>::pi;

// Half the height up to 10, so buttons under 20 pixels tall are fully round at the ends. A height
// of 14 gives 7; a height of 32 gives 10.
float radiusFor(float h) { return std::min(h / 2.0f, 10.0f); }

// Turns a stroked outline into a filled shape with curved joins, so lines and solid parts combine
// in one path and one fill.
juce::Path strokeCurved(const juce::Path& p, float thickness, juce::PathStrokeType::EndCapStyle cap =
                                                                   juce::PathStrokeType::rounded) {
    juce::Path out;
    juce::PathStrokeType(thickness, juce::PathStrokeType::curved, cap).createStrokedPath(out, p);
    return out;
}

juce::Path roundedRectOutline(juce::Rectangle<float> r, float corner, float thickness) {
    juce::Path p;
    p.addRoundedRectangle(r, corner);
    return strokeCurved(p, thickness);
}

// The undo arrow in its unit square, scaled by u and placed at the origin.
juce::Path undoArrow(float u) {
    juce::Path arc;
    // JUCE measures arc angles clockwise from 12 o'clock, so this arc sweeps 270 degrees from the
    // upper left round the right to the lower left. The triangle added below sits at its
    // upper-left end.
    arc.addCentredArc(0.5f, 0.5f, 0.415f, 0.415f, 0.0f, -kPi / 4.0f, 5.0f * kPi / 4.0f, true);
    arc.applyTransform(juce::AffineTransform::scale(u));
    juce::Path shape = strokeCurved(arc, 0.17f * u);
    juce::Path head;
    head.addTriangle(0.0f, 0.02f * u, 0.4f * u, 0.42f * u, 0.0f, 0.42f * u);
    shape.addPath(head.createPathWithRoundedCorners(0.045f * u));
    return shape;
}

}  // namespace

// hasKeyboardFocus(false) is true only when the button itself holds focus, not one of its
// children. The 1-pixel inset with a 2-pixel stroke keeps the ring inside the bounds. The max
// calls keep tiny buttons from getting a negative size or radius.
void paintFocusRing(juce::Graphics& g, const juce::Button& b, float cornerRadius) {
    if (!b.hasKeyboardFocus(false)) return;
    const float w = static_cast<float>(b.getWidth()), h = static_cast<float>(b.getHeight());
    g.setColour(themeColour(ThemeColour::accent));
    g.drawRoundedRectangle(1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f),
                           std::max(cornerRadius - 1.0f, 0.0f), 2.0f);
}

V6Button::V6Button(const juce::String& text, int style) : juce::Button(text), style_(style) {
    setButtonText(text);
    // JUCE's title is the name given to accessibility clients, and it is kept equal to the visible
    // text.
    setTitle(text);
    // Only Tab gives a button the keyboard, and then it shows it: a click
    // must not leave a control that Space would press again unseen.
    setMouseClickGrabsKeyboardFocus(false);
}

V6Button::~V6Button() = default;

// An explicit fontRole_ wins over the style's default. The scaled height is clamped to [0.1,
// 10000], so a zero or huge scale still yields a usable font.
juce::Font V6Button::getFont() const {
    const TypeStyle role = fontRole_ ? *fontRole_ : (style_ == 1 ? kTypeButtonSmall : kTypeButton);
    auto font = makeFont(role);
    if (fontScale_ != 1.0f) font.setHeight(std::clamp(font.getHeight() * fontScale_, 0.1f, 10000.0f));
    return font;
}

// An icon's width is its font height times a per-icon factor, and ids not listed use 0.6. Text is
// measured in the same font. Example: icon 4 with height 20 and inset 12 gives round(16.4 + 24) =
// 40.
int V6Button::getIdealWidth() const {
    const auto font = getFont();
    double content = 0.0;
    if (icon_) {
        double factor = 0.6;
        switch (*icon_) {
            case 0: case 2: case 3: factor = 0.52; break;
            case 1: factor = 0.66; break;
            case 4: factor = 0.82; break;
            case 5: factor = 0.62; break;
            case 6: case 11: factor = 0.72; break;
            case 7: case 8: factor = 0.34; break;
            case 9: factor = 0.36; break;
            case 10: factor = 0.22; break;
            default: break;
        }
        content = static_cast<double>(font.getHeight()) * factor;
    } else {
        content = static_cast<double>(font.getStringWidthFloat(getButtonText()));
    }
    return static_cast<int>(std::round(content + 2.0 * horizontalInset_));
}

void V6Button::setActive(bool active) {
    active_ = active;
    repaint();
}

// Returns fill, outline and content colours in that order. For style 0 the active state outranks
// tone 1; for style 1, tone 1 outranks active. Hovering changes only the outline and the content.
// Any other style fills with the accent, at 85% alpha while pressed. The danger outline is the
// danger colour at 153/255 alpha.
V6Button::Colours V6Button::coloursFor(bool hovered, bool pressed) const {
    const auto c = [](ThemeColour role) { return themeColour(role); };
    const auto dangerOutline = withAlphaProduct(c(ThemeColour::danger), 153.0f / 255.0f);
    if (style_ == 0) {
        if (active_) return {c(ThemeColour::accentWash), c(ThemeColour::accent), c(ThemeColour::accent)};
        if (tone_ == 1) return {c(fillColour_), dangerOutline, c(ThemeColour::danger)};
        if (hovered) return {c(fillColour_), c(ThemeColour::borderHover), c(ThemeColour::textPrimary)};
        return {c(fillColour_), c(ThemeColour::border), c(ThemeColour::textSecondary)};
    }
    if (style_ == 1) {
        if (tone_ == 1) return {c(ThemeColour::surfaceRaised), dangerOutline, c(ThemeColour::danger)};
        if (active_) return {c(ThemeColour::accentWash), c(ThemeColour::accent), c(ThemeColour::accent)};
        if (hovered) return {c(ThemeColour::surfaceRaised), c(ThemeColour::borderHover), c(ThemeColour::textPrimary)};
        return {c(ThemeColour::surfaceRaised), c(ThemeColour::border), c(ThemeColour::textSecondary)};
    }
    const auto accent = c(ThemeColour::accent);
    return {pressed ? withAlphaProduct(accent, 0.85f) : accent, accent, c(ThemeColour::textOnAccent)};
}

void V6Button::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    auto state = paintStateOf(*this, active_);
    state.hovered = highlighted;
    state.pressed = down;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float r = radiusFor(h);
    const auto colours = coloursFor(state.hovered, state.pressed);

    // Everything drawn until endTransparencyLayer is composited once at kDisabledOpacity, so
    // overlapping fill and outline do not darken where they meet.
    if (state.disabled) g.beginTransparencyLayer(kDisabledOpacity);
    if (colours.fill.getAlpha() != 0) {
        g.setColour(colours.fill);
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, r);
    }
    g.setColour(colours.outline);
    // The half-pixel offset with a 1-pixel line puts the stroke on pixel centres just inside the
    // bounds.
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), r, 1.0f);

    const auto font = getFont();
    g.setColour(colours.content);
    g.setFont(font);
    if (icon_) {
        g.fillPath(makeIcon(*icon_, {0.0f, 0.0f, w, h}, font.getHeight()));
    } else if (truncateText_) {
        const int inset = static_cast<int>(horizontalInset_);
        g.drawText(getButtonText(), inset, 0, std::max(getWidth() - 2 * inset, 0), getHeight(),
                   juce::Justification::centred, true);
    } else {
        auto text = getButtonText();
        // The suffix is appended at paint time only; getIdealWidth measures the text without it.
        if (ellipsisSuffix_) text += juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));
        g.drawText(text, 0, 0, getWidth(), getHeight(), juce::Justification::centred, false);
    }
    if (state.disabled) g.endTransparencyLayer();
    // Drawn after the layer ends, so a disabled button that holds focus still shows a ring at full
    // strength.
    paintFocusRing(g, *this, radiusFor(static_cast<float>(getHeight())));
}

V6IconButton::V6IconButton(int iconId, const juce::String& name) : juce::Button(name), iconId_(iconId) {
    setTitle(name);
    setMouseClickGrabsKeyboardFocus(false);
}

V6IconButton::~V6IconButton() = default;

void V6IconButton::setVariant(int variant) {
    variant_ = variant;
    repaint();
}

void V6IconButton::setActive(bool active) {
    active_ = active;
    repaint();
}

// With a label, the glyph takes a square as tall as the button at its left edge, and paintButton
// draws the label from x = height onward.
juce::Rectangle<float> V6IconButton::glyphBox() const {
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    return label_.isEmpty() ? juce::Rectangle<float>(0.0f, 0.0f, w, h) : juce::Rectangle<float>(0.0f, 0.0f, h, h);
}

// `s` is the box's shorter side. (x0, y0) is the corner of the s-square centred in the box, and
// (qx, qy) the corner of a centred 0.42·s square. Example: a 24×32 box gives s = 24, x0 = bx0, y0
// = by0 + 4 and q = 10.08. Most glyphs scale with s; `G` is the size passed to makeIcon and the
// text height for id 24.
void V6IconButton::drawGlyph(juce::Graphics& g, int iconId, juce::Rectangle<float> box, float G, juce::Colour C,
                             char character) {
    const float W = box.getWidth(), H = box.getHeight();
    const float s = std::min(W, H);
    const float bx0 = box.getX(), by0 = box.getY();
    const float cx = bx0 + W / 2.0f, cy = by0 + H / 2.0f;
    const float x0 = bx0 + (W - s) / 2.0f, y0 = by0 + (H - s) / 2.0f;
    const float q = 0.42f * s;
    const float qx = bx0 + (W - q) / 2.0f, qy = by0 + (H - q) / 2.0f;
    const auto fill = [&](const juce::Path& p) {
        g.setColour(C);
        g.fillPath(p);
    };
    const auto smallTriangle = [&](bool pointsRight) {
        const float tw = 0.25f * s, th = 0.38f * s;
        const float l = cx - tw / 2.0f, t = cy - th / 2.0f;
        juce::Path p;
        if (pointsRight)
            p.addTriangle(l, t, l + tw, cy, l, t + th);
        else
            p.addTriangle(l + tw, t, l, cy, l + tw, t + th);
        fill(p);
    };

    switch (iconId) {
        case 0:
        case 1:
        default: {
            // A ring of radius 0.18·s, set up and left of centre, with a handle leaving it at 45
            // degrees (0.7071 is cos 45°) and a horizontal bar inside it. Id 0 adds a vertical
            // bar. Any unknown id lands here and draws as id 1. The stroke is 1.4 pixels at every
            // size.
            const bool plus = iconId == 0;
            const float R = 0.18f * s;
            const float lx = cx - 0.06f * s, ly = cy - 0.06f * s;
            juce::Path p;
            p.addEllipse(lx - R, ly - R, 2.0f * R, 2.0f * R);
            p.startNewSubPath(lx + 0.7071f * R, ly + 0.7071f * R);
            p.lineTo(lx + 0.7071f * R + 0.14f * s, ly + 0.7071f * R + 0.14f * s);
            p.startNewSubPath(lx - 0.56f * R, ly);
            p.lineTo(lx + 0.56f * R, ly);
            if (plus) {
                p.startNewSubPath(lx, ly - 0.56f * R);
                p.lineTo(lx, ly + 0.56f * R);
            }
            fill(strokeCurved(p, 1.4f));
            break;
        }
        case 2:
        case 3: {
            const float t = std::max(0.08f * s, 1.0f);
            const float corner = 0.06f * s;
            const juce::Rectangle<float> back(x0 + 0.32f * s, y0 + 0.1f * s, 0.58f * s, 0.58f * s);
            const juce::Rectangle<float> front(x0 + 0.1f * s, y0 + 0.42f * s, 0.48f * s, 0.48f * s);
            fill(roundedRectOutline(back, corner, t));
            // The front square is first painted in the surface colour so the back outline beneath
            // it is hidden. Id 2 then outlines it. Id 3 fills it with C, leaving a
            // surface-coloured rim `t` wide that separates it from the back square.
            g.setColour(themeColour(ThemeColour::surfaceRaised));
            if (iconId == 2) {
                g.fillRoundedRectangle(front, corner);
                fill(roundedRectOutline(front, corner, t));
            } else {
                g.fillRoundedRectangle(front.expanded(t), corner);
                g.setColour(C);
                g.fillRoundedRectangle(front, corner);
            }
            break;
        }
        case 4:
        case 5: {
            const auto tray = makeTrayArrowIcon({x0 + 0.27f * s, y0 + 0.24f * s, 0.46f * s, 0.52f * s}, iconId == 5);
            // The stroke is 0.055·s wide but never under 1.4 pixels, so small boxes keep a visible
            // line.
            fill(strokeCurved(tray, std::max(0.055f * s, 1.4f)));
            break;
        }
        case 6: {
            juce::Path p;
            p.addTriangle(qx, qy, qx + q, qy + q / 2.0f, qx, qy + q);
            fill(p);
            break;
        }
        case 7: {
            juce::Path p;
            p.addRoundedRectangle(qx, qy, q, q, 0.04f * s);
            fill(p);
            break;
        }
        case 8: {
            // A bar 0.065·s wide at the left of a 0.5·s span, with a triangle pointing left back
            // toward it from the span's right edge.
            const float bx = bx0 + (W - 0.5f * s) / 2.0f;
            juce::Path p;
            p.addRectangle(bx, by0 + (H - 0.42f * s) / 2.0f, 0.065f * s, 0.42f * s);
            p.addTriangle(bx + 0.14f * s, cy, bx + 0.5f * s, cy - 0.21f * s, bx + 0.5f * s, cy + 0.21f * s);
            fill(p);
            break;
        }
        case 9: smallTriangle(false); break;
        case 10: smallTriangle(true); break;
        case 11: {
            const float R = 0.34f * s;
            const float acy = y0 + 0.52f * s;
            juce::Path arc;
            // Sweeps the upper half, from 9 o'clock through 12 to 3 o'clock. Each end gets a
            // rounded block 0.2·s by 0.3·s reaching down from just above the arc's centre.
            arc.addCentredArc(cx, acy, R, R, 0.0f, -kPi / 2.0f, kPi / 2.0f, true);
            juce::Path p = strokeCurved(arc, std::max(0.09f * s, 1.0f));
            const float top = acy - 0.045f * s;
            p.addRoundedRectangle(cx - R - 0.07f * s, top, 0.2f * s, 0.3f * s, 0.06f * s);
            p.addRoundedRectangle(cx + R - 0.13f * s, top, 0.2f * s, 0.3f * s, 0.06f * s);
            fill(p);
            break;
        }
        case 12: {
            // Fixed pixel size: the mixer reads badly when scaled.
            const float x1 = bx0 + (W - 16.0f) / 2.0f;
            const float knobs[3] = {0.30f, 0.72f, 0.46f};
            juce::Path lines, out;
            for (int i = 0; i < 3; ++i) {
                const float y = by0 + (H - 14.0f) / 2.0f + 2.0f + 5.0f * static_cast<float>(i);
                const float k = x1 + 16.0f * knobs[i];
                lines.startNewSubPath(x1, y);
                lines.lineTo(k - 2.0f, y);
                lines.startNewSubPath(k + 2.0f, y);
                lines.lineTo(x1 + 16.0f, y);
                out.addPath(roundedRectOutline({k - 1.75f, y - 2.0f, 3.5f, 4.0f}, 1.0f, 1.25f));
            }
            // Butt caps end the lines exactly at the gap edges, where rounded caps would reach
            // into the knobs.
            out.addPath(strokeCurved(lines, 1.25f, juce::PathStrokeType::butt));
            fill(out);
            break;
        }
        case 13: {
            const float R = 0.265f * s;
            juce::Path arcs;
            // Two 120-degree arcs on opposite sides. Their end points, at R·sin a across and R·cos
            // a up from the centre, carry heads that point along +x before rotation, so both
            // arrows turn clockwise.
            arcs.addCentredArc(cx, cy, R, R, 0.0f, -kPi / 3.0f, kPi / 3.0f, true);
            arcs.addCentredArc(cx, cy, R, R, 0.0f, 2.0f * kPi / 3.0f, 4.0f * kPi / 3.0f, true);
            juce::Path p = strokeCurved(arcs, 1.4f);
            for (const float a : {kPi / 3.0f, 4.0f * kPi / 3.0f}) {
                juce::Path head;
                head.addTriangle(-0.06f * s, -0.09f * s, -0.06f * s, 0.09f * s, 0.08f * s, 0.0f);
                head.applyTransform(juce::AffineTransform::rotation(a).translated(cx + R * std::sin(a),
                                                                                    cy - R * std::cos(a)));
                p.addPath(head);
            }
            fill(p);
            break;
        }
        case 14:
        case 15: {
            const float u = 0.56f * s;
            juce::Path p = undoArrow(u);
            // Centres the u-square in the box. Id 15 is then mirrored about the vertical line
            // through cx.
            p.applyTransform(juce::AffineTransform::translation(bx0 + (W - u) / 2.0f, by0 + (H - u) / 2.0f));
            if (iconId == 15) p.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f, cx, cy));
            fill(p);
            break;
        }
        // These ids draw the makeIcon shapes 0, 1, 2, 3, 4, 7, 8 and 11 in the whole box at size
        // G, rather than the button's own geometry.
        case 16: fill(makeIcon(0, box, G)); break;
        case 17: fill(makeIcon(1, box, G)); break;
        case 18: fill(makeIcon(2, box, G)); break;
        case 19: fill(makeIcon(3, box, G)); break;
        case 20: fill(makeIcon(4, box, G)); break;
        case 21: fill(makeIcon(7, box, G)); break;
        case 22: fill(makeIcon(8, box, G)); break;
        case 23: fill(makeIcon(11, box, G)); break;
        case 24: {
            auto font = makeFont(kTypeValue);
            font.setHeight(std::clamp(G, 0.1f, 10000.0f));
            g.setFont(font);
            g.setColour(C);
            // A character of 0 draws an empty string, leaving the box blank.
            const juce::String text = character == 0 ? juce::String() : juce::String::charToString(character);
            g.drawText(text, box.toNearestInt(), juce::Justification::centred, false);
            break;
        }
    }
}

void V6IconButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    auto state = paintStateOf(*this, active_);
    state.hovered = highlighted;
    state.pressed = down;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const auto box = glyphBox();
    // Variant 0 uses 17.5 and every other variant 16.25, both scaled by scale_.
    const float G = (variant_ == 0 ? 17.5f : 16.25f) * scale_;

    if (state.disabled) g.beginTransparencyLayer(kDisabledOpacity);
    juce::Colour C;
    // Variants 0 and 1 paint a raised box, with the outline in accent when active and a stronger
    // border on hover. Other variants paint no box, and only the glyph's colour shows active and
    // hover.
    if (variant_ == 0 || variant_ == 1) {
        C = state.hovered ? themeColour(ThemeColour::textPrimary)
                          : themeColour(variant_ == 0 ? ThemeColour::textSecondary : ThemeColour::textMuted);
        const auto outline = active_          ? themeColour(ThemeColour::accent)
                             : state.hovered ? themeColour(ThemeColour::borderHover)
                                             : themeColour(ThemeColour::border);
        paintRoundedBox(g, {0.0f, 0.0f, w, h}, radiusFor(h), themeColour(ThemeColour::surfaceRaised), outline);
    } else {
        C = active_          ? themeColour(ThemeColour::accent)
            : state.hovered ? themeColour(ThemeColour::textPrimary)
                            : themeColour(ThemeColour::textSecondary);
    }
    drawGlyph(g, iconId_, box, G, C, glyphCharacter_);
    if (label_.isNotEmpty()) {
        // The right margin is 0.27 of the height, rounded, so a 32-pixel button leaves 9 pixels.
        // The label then fills the rest after the glyph square and is cut short with an ellipsis
        // when too long.
        const int m = static_cast<int>(0.27f * h + 0.5f);
        g.setColour(C);
        g.setFont(makeFont(labelFont_));
        g.drawText(label_, getHeight(), 0, getWidth() - getHeight() - m, getHeight(),
                   juce::Justification::centredLeft, true);
    }
    if (state.disabled) g.endTransparencyLayer();
    paintFocusRing(g, *this, radiusFor(static_cast<float>(getHeight())));
}

}  // namespace vt6::ui::widgets
