/*
 * Turns an icon and a colour into an SVG document and draws it. The table holds the art; bodyOf()
 * picks it, or builds it for the two icons with an empty entry, and svg() puts the colours in and
 * wraps it in a group with the stroke defaults. paint() gets the parsed document from its thread's
 * cache, parsing it on a miss, and renders it into the largest centred square of the box; image()
 * does the same on a fresh image. The table's order must match the enumeration, since art and
 * names are found by index.
 */
#include "app/ui/kit/icons/icon.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <QSvgRenderer>

namespace korvel::app::ui {

namespace {

struct Art {
    std::string_view name;
    // SVG elements on a 24 × 24 grid. Outlines are stroked in the icon's colour (S: the
    // stroke defaults of the group); "fill=\"C\"" fills in it.
    std::string_view body;
};

// An upright bar from (11, 8.5) to (13, 15) and a square from (11, 16.5) to (13, 18.5). They are
// subpaths to be appended to a filled outline, where the even-odd rule leaves them unpainted and
// the background shows through.
constexpr std::string_view kExclamationHoles = "M11 8.5h2v6.5h-2z M11 16.5h2v2h-2z";

// In the order of `Icon`.
constexpr std::array<Art, kIconCount> kArt{{
    {"gearshape", R"(<path d="M19.06 10.57 L21.43 10.86 L21.43 13.14 L19.06 13.43 L18.00 15.98 L19.47 17.87 L17.87 19.47 L15.98 18.00 L13.43 19.06 L13.14 21.43 L10.86 21.43 L10.57 19.06 L8.02 18.00 L6.13 19.47 L4.53 17.87 L6.00 15.98 L4.94 13.43 L2.57 13.14 L2.57 10.86 L4.94 10.57 L6.00 8.02 L4.53 6.13 L6.13 4.53 L8.02 6.00 L10.57 4.94 L10.86 2.57 L13.14 2.57 L13.43 4.94 L15.98 6.00 L17.87 4.53 L19.47 6.13 L18.00 8.02Z"/><circle cx="12" cy="12" r="3"/>)"},
    {"chevron.down", R"(<path d="M6 9l6 6 6-6"/>)"},
    {"chevron.up", R"(<path d="M6 15l6-6 6 6"/>)"},
    {"chevron.right", R"(<path d="M9 6l6 6-6 6"/>)"},
    {"chevron.left", R"(<path d="M15 6l-6 6 6 6"/>)"},
    {"xmark", R"(<path d="M6 6l12 12M18 6L6 18"/>)"},
    {"ellipsis.circle", R"(<circle cx="12" cy="12" r="9"/><g fill="C" stroke="none"><circle cx="8" cy="12" r="1.3"/><circle cx="12" cy="12" r="1.3"/><circle cx="16" cy="12" r="1.3"/></g>)"},
    {"arrow.up.right", R"(<path d="M7 17L17 7M9 7h8v8"/>)"},
    {"magnifyingglass", R"(<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>)"},
    {"checkmark", R"(<path d="M5 12.5l4.5 4.5L19 7"/>)"},
    {"arrow.right", R"(<path d="M4 12h15M13 6l6 6-6 6"/>)"},
    {"arrow.uturn.backward", R"(<path d="M9 5L4 10l5 5M4 10h10a5 5 0 0 1 0 10h-3"/>)"},
    {"arrow.uturn.forward", R"(<path d="M15 5l5 5-5 5M20 10H10a5 5 0 0 0 0 10h3"/>)"},
    {"plus", R"(<path d="M12 5v14M5 12h14"/>)"},
    {"minus", R"(<path d="M5 12h14"/>)"},
    {"trash", R"(<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6"/>)"},
    {"arrow.counterclockwise", R"(<path d="M5.1 8A8 8 0 1 1 4 12M4 4v4.5h4.5"/>)"},
    {"pencil", R"(<path d="M4 20l1-4L16 5l3 3L8 19zM14 7l3 3"/>)"},
    {"list.bullet.rectangle", R"(<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M10 9h7M10 12h7M10 15h7"/><g fill="C" stroke="none"><circle cx="7" cy="9" r="1"/><circle cx="7" cy="12" r="1"/><circle cx="7" cy="15" r="1"/></g>)"},
    {"slider.horizontal.3", R"(<path d="M4 6h16M4 12h16M4 18h16"/><g fill="C"><circle cx="8" cy="6" r="2"/><circle cx="15" cy="12" r="2"/><circle cx="10" cy="18" r="2"/></g>)"},
    {"slider.vertical.3", R"(<path d="M6 4v16M12 4v16M18 4v16"/><g fill="C"><circle cx="6" cy="15" r="2"/><circle cx="12" cy="8" r="2"/><circle cx="18" cy="13" r="2"/></g>)"},
    {"plus.square.on.square", R"(<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5.5A1.5 1.5 0 0 0 14.5 4h-9A1.5 1.5 0 0 0 4 5.5v9A1.5 1.5 0 0 0 5.5 16H8M14 11v6M11 14h6"/>)"},
    {"square.and.arrow.down", R"(<path d="M8.5 10H6v10h12V10h-2.5M12 3v11M8 10.5l4 4 4-4"/>)"},
    {"square.and.arrow.up", R"(<path d="M8.5 10H6v10h12V10h-2.5M12 14V3M8 7l4-4 4 4"/>)"},
    {"doc.on.doc", R"(<rect x="8" y="7" width="11" height="14" rx="2"/><path d="M16 7V5a2 2 0 0 0-2-2H7a2 2 0 0 0-2 2v10a2 2 0 0 0 2 2h1"/>)"},
    {"doc.on.clipboard", R"(<path d="M9 5H6.5A1.5 1.5 0 0 0 5 6.5v13A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5v-13A1.5 1.5 0 0 0 17.5 5H15"/><rect x="9" y="3" width="6" height="4" rx="1"/><path d="M9 12h6M9 16h4"/>)"},
    {"headphones", R"(<path d="M4 16v-4a8 8 0 0 1 16 0v4"/><rect x="3" y="14" width="4.5" height="7" rx="1.5"/><rect x="16.5" y="14" width="4.5" height="7" rx="1.5"/>)"},
    {"hifispeaker", R"(<rect x="6" y="2.5" width="12" height="19" rx="2"/><circle cx="12" cy="15" r="3"/><circle cx="12" cy="7.5" r="1.3"/>)"},
    {"laptopcomputer", R"(<rect x="5" y="5" width="14" height="10" rx="1.5"/><path d="M2.5 18.5h19"/>)"},
    {"speaker.wave.2", R"(<path d="M3.5 9h3.5l5-4v14l-5-4H3.5z"/><path d="M15 9.5a3.5 3.5 0 0 1 0 5M17.5 7a7 7 0 0 1 0 10"/>)"},
    {"speaker.slash", R"(<path d="M3.5 9h3.5l5-4v14l-5-4H3.5z"/><path d="M3 3l18 18"/>)"},
    {"mic", R"(<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M6 11a6 6 0 0 0 12 0M12 17v4M9 21h6"/>)"},
    {"person.crop.circle", R"(<circle cx="12" cy="12" r="9"/><circle cx="12" cy="10" r="3"/><path d="M6.5 18.5a6.5 6.5 0 0 1 11 0"/>)"},
    {"person.crop.circle.badge.xmark", R"(<path d="M20.8 13A9 9 0 1 0 13 20.8"/><circle cx="12" cy="10" r="3"/><path d="M6.5 18.5a6.5 6.5 0 0 1 7-2.8M16.5 16.5l4.5 4.5M21 16.5l-4.5 4.5"/>)"},
    {"puzzlepiece.extension", R"(<path d="M4 8h4a2 2 0 1 1 4 0h4v4a2 2 0 1 1 0 4v4H4v-4.5a2 2 0 1 0 0-3z"/>)"},
    {"iphone", R"(<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>)"},
    {"iphone.radiowaves.left.and.right", R"(<rect x="9" y="4" width="6" height="16" rx="1.5"/><path d="M6 9a4 4 0 0 0 0 6M18 9a4 4 0 0 1 0 6M3.5 7a7 7 0 0 0 0 10M20.5 7a7 7 0 0 1 0 10"/>)"},
    {"exclamationmark.triangle.fill", ""},
    {"exclamationmark.octagon.fill", ""},
    {"info.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M12 11v6"/><circle fill="C" stroke="none" cx="12" cy="7.5" r="1.2"/>)"},
    {"lightbulb", R"(<path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9V16h7v-2.1A6 6 0 0 0 12 3z"/>)"},
    {"stethoscope", R"(<path d="M5 3v6a4.5 4.5 0 0 0 9 0V3M9.5 13.5V16a4 4 0 0 0 8 0v-2"/><circle cx="17.5" cy="11.5" r="2.2"/>)"},
    {"pin", R"(<path d="M9 3h6l-1 6 3 3H7l3-3zM12 12v9"/>)"},
    {"play.fill", R"(<path fill="C" d="M7 4.5l13 7.5-13 7.5z"/>)"},
    {"pause.fill", R"(<g fill="C"><rect x="6" y="4.5" width="4" height="15" rx="1"/><rect x="14" y="4.5" width="4" height="15" rx="1"/></g>)"},
    {"forward.fill", R"(<path fill="C" d="M3 5.5l9 6.5-9 6.5zM12 5.5l9 6.5-9 6.5z"/>)"},
    {"backward.fill", R"(<path fill="C" d="M21 5.5L12 12l9 6.5zM12 5.5L3 12l9 6.5z"/>)"},
    {"list.bullet", R"(<path d="M9 6h11M9 12h11M9 18h11"/><g fill="C" stroke="none"><circle cx="4.5" cy="6" r="1.3"/><circle cx="4.5" cy="12" r="1.3"/><circle cx="4.5" cy="18" r="1.3"/></g>)"},
    {"music.note", R"(<path d="M12 17.5V4l6 2.5"/><ellipse fill="C" cx="9" cy="17.5" rx="3" ry="2.5"/>)"},
    {"line.3.horizontal", R"(<path d="M4 7h16M4 12h16M4 17h16"/>)"},
    {"hand.raised", R"(<path d="M8 13V6.5a1.5 1.5 0 0 1 3 0V11V4.5a1.5 1.5 0 0 1 3 0V11V5.5a1.5 1.5 0 0 1 3 0V14a7 7 0 0 1-7 7h-.5a6 6 0 0 1-5-2.7L3.7 15a1.5 1.5 0 0 1 2.6-1.5L8 15.5"/>)"},
    {"person.badge.clock", R"(<circle cx="10" cy="7.5" r="3.5"/><path d="M3 20a7 7 0 0 1 10-6.3"/><circle cx="17.5" cy="17" r="4"/><path d="M17.5 15v2l1.5 1"/>)"},
    {"hourglass", R"(<path d="M7 3h10M7 21h10M8 3v2.5l4 6.5-4 6.5V21M16 3v2.5L12 12l4 6.5V21"/>)"},
    {"bell.fill", R"(<path fill="C" d="M12 3a6 6 0 0 0-6 6v4l-2 4h16l-2-4V9a6 6 0 0 0-6-6zM10 18.5a2 2 0 0 0 4 0z"/>)"},
    {"app.dashed", R"(<rect x="4" y="4" width="16" height="16" rx="4" stroke-dasharray="3 2.6"/>)"},
    {"bolt.horizontal.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M6.5 12h3.5l2-3 2 6 2-3h1.5"/>)"},
    {"arrow.triangle.2.circlepath.circle.fill", R"(<circle cx="12" cy="12" r="9.5" fill="C" stroke="none"/><g stroke="B"><path d="M7.5 11a4.6 4.6 0 0 1 8.2-2.4M16.5 13a4.6 4.6 0 0 1-8.2 2.4M16 6.5v2.5h-2.5M8 17.5V15h2.5"/></g>)"},
    {"speaker.slash.fill", R"(<path fill="C" d="M3.5 9h3.5l5-4v14l-5-4H3.5z"/><path d="M3 3l18 18"/>)"},
    {"speaker.wave.1.fill", R"(<path fill="C" d="M3.5 9h3.5l5-4v14l-5-4H3.5z"/><path d="M15 9.5a3.5 3.5 0 0 1 0 5"/>)"},
    {"speaker.wave.2.fill", R"(<path fill="C" d="M3.5 9h3.5l5-4v14l-5-4H3.5z"/><path d="M15 9.5a3.5 3.5 0 0 1 0 5M17.5 7a7 7 0 0 1 0 10"/>)"},
    {"speaker.wave.3.fill", R"(<path fill="C" d="M3.5 9h3.5l5-4v14l-5-4H3.5z"/><path d="M15 9.5a3.5 3.5 0 0 1 0 5M17.5 7a7 7 0 0 1 0 10M20 4.5a10.5 10.5 0 0 1 0 15"/>)"},
}};

// Gives an icon's elements with the colour placeholders still in them. Warning and error are put
// together here, outline and holes in one path element, because holes in an element of their own
// would be painted over the outline instead of cut out of it. The space that ends each outline
// parts it from the next move command.
QByteArray bodyOf(Icon icon) {
    switch (icon) {
    case Icon::warning:
        return QByteArray(R"(<path fill="C" stroke="none" fill-rule="evenodd" d="M12 2.5L22.5 20.5H1.5Z )") +
               QByteArray(kExclamationHoles.data(), static_cast<int>(kExclamationHoles.size())) + "\"/>";
    case Icon::error:
        return QByteArray(R"(<path fill="C" stroke="none" fill-rule="evenodd" d="M8 2h8l6 6v8l-6 6H8l-6-6V8z )") +
               QByteArray(kExclamationHoles.data(), static_cast<int>(kExclamationHoles.size())) + "\"/>";
    default: {
        std::string_view body = kArt[static_cast<std::size_t>(icon)].body;
        return QByteArray(body.data(), static_cast<int>(body.size()));
    }
    }
}

// Counted over all threads, hence atomic; relaxed order is enough, as no other data is read on the
// strength of it.
std::atomic<int> documentsParsed{0};

// The parsed documents of the icons last drawn, one per icon and colour, the least
// recently drawn given up first. A document is drawn at any size and ratio alike, so a
// list of rows repainted at each typed key parses nothing. Each thread keeps its own: a
// document is drawn by one thread at a time.
class Documents {
public:
    // Finds the document for the pair or parses it, and marks it as the latest used. The reference
    // is to a document on the heap, so it survives the vector moving its entries, but not the
    // entry being evicted: use it before asking for another icon on the same thread.
    QSvgRenderer& of(Icon icon, QRgba64 colour) {
        ++tick_;
        auto found = std::find_if(kept_.begin(), kept_.end(),
                                  [&](const Kept& k) { return k.icon == icon && k.colour == quint64(colour); });
        if (found == kept_.end()) {
            // Room is made before the new entry goes in, so the count stays within the limit. In a
            // full cache of three, with entries last used at ticks 4, 9 and 7, the one at 4 goes.
            if (kept_.size() >= Icons::kDocumentsKept)
                kept_.erase(std::min_element(kept_.begin(), kept_.end(),
                                             [](const Kept& a, const Kept& b) { return a.used < b.used; }));
            documentsParsed.fetch_add(1, std::memory_order_relaxed);
            kept_.push_back({icon, colour, 0, std::make_unique<QSvgRenderer>(Icons::svg(icon, QColor::fromRgba64(colour)))});
            // Growing the vector or erasing from it can leave the old iterator invalid, so it is
            // set anew to the last entry, whose zero tick is replaced below.
            found = kept_.end() - 1;
        }
        found->used = tick_;
        return *found->document;
    }
    std::size_t size() const { return kept_.size(); }

private:
    struct Kept {
        Icon icon;
        quint64 colour;
        std::uint64_t used;
        std::unique_ptr<QSvgRenderer> document;
    };
    std::vector<Kept> kept_;
    std::uint64_t tick_ = 0;
};

Documents& documents() {
    thread_local Documents kept;
    return kept;
}

}  // namespace

// The qualified name is needed: inside the class a plain documentsParsed means this method, not
// the counter.
int Icons::documentsParsed() { return ::korvel::app::ui::documentsParsed.load(std::memory_order_relaxed); }

// Counts the calling thread's cache, whereas documentsParsed() counts the parses of all threads.
std::size_t Icons::documentsKept() { return documents().size(); }

std::string_view Icons::name(Icon icon) {
    return kArt[static_cast<std::size_t>(icon)].name;
}

// A linear search for an exact match, case included. The index found is the icon's value, the
// reverse of name(); an unknown name gives no value.
std::optional<Icon> Icons::fromName(std::string_view name) {
    for (std::size_t i = 0; i < kArt.size(); ++i)
        if (kArt[i].name == name) return static_cast<Icon>(i);
    return std::nullopt;
}

QByteArray Icons::svg(Icon icon, const QColor& colour) {
    // Drops the alpha, so half-transparent red still gives #ff0000; paint() applies the alpha
    // itself.
    QByteArray hex = colour.name(QColor::HexRgb).toLatin1();
    QByteArray body = bodyOf(icon);
    // The quotes are part of the match, so fill="C" becomes fill="#ff0000" while a bare letter C
    // within path data would stay as it is.
    body.replace("\"C\"", "\"" + hex + "\"");
    // "B" is the ground a filled icon's cut-out lines are drawn in: the opposite of the
    // icon's colour, so that they read on it.
    QColor ground = colour.lightnessF() > 0.5 ? QColor(0x15, 0x17, 0x1E) : QColor(0xFF, 0xFF, 0xFF);
    // A black icon has lightness 0 and so gets white lines, a white one gets the dark ones;
    // exactly 0.5 goes with the white lines. For icons without the placeholder this changes
    // nothing.
    body.replace("\"B\"", "\"" + ground.name(QColor::HexRgb).toLatin1() + "\"");
    return R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" viewBox="0 0 24 24" width="24" height="24">)"
           R"(<g fill="none" stroke=")" + hex +
           R"(" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)" + body + "</g></svg>";
}

void Icons::paint(QPainter& painter, Icon icon, const QRectF& box, const QColor& colour) {
    // The shorter side rules and the square is centred: a box 20 wide and 12 high gives a side of
    // 12 that starts 4 in from the left.
    double side = std::min(box.width(), box.height());
    QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // The SVG is drawn opaque; the colour's alpha goes to the painter, so that overlapping
    // strokes are not blended twice.
    QRgba64 opaque = colour.rgba64();
    // This also keeps alpha out of the cache's key, so an icon fading through many alphas reuses
    // one parsed document.
    opaque.setAlpha(0xFFFF);
    QSvgRenderer& document = documents().of(icon, opaque);
    painter.save();
    // Multiplies rather than replaces, so an icon of alpha 0.5 drawn with a painter at 0.4 comes
    // out at 0.2; restore() then gives the painter its own opacity back.
    painter.setOpacity(painter.opacity() * colour.alphaF());
    document.render(&painter, square);
    painter.restore();
}

QImage Icons::image(Icon icon, int side, const QColor& colour, double ratio) {
    // The side is in logical pixels: 12 at ratio 2 allots 24 by 24 device pixels, and a fractional
    // product is rounded, 13 at 1.5 giving 20.
    QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that the drawing below is in logical units and fills the
    // image.
    image.setDevicePixelRatio(ratio);
    // A new image holds uninitialised pixels, so it must be cleared before the icon is drawn over
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, icon, QRectF(0, 0, side, side), colour);
    return image;
}

}  // namespace korvel::app::ui
