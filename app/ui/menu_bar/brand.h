#pragma once
// `Brand`: the application's marks, drawn rather than loaded. Each image is a named
// resource: the status item's icon in its three states ("MenuBarTemplate",
// "MenuBarBypassedTemplate", "MenuBarClipping") and the two wordmarks ("WordmarkDark",
// "WordmarkLight") of the panel header, onboarding and the about tab. An image carries its
// accessibility description and whether it is a template (one ink that a tray may tint)
// as texts of its own. Main thread only.

#include <optional>
#include <string>

#include <QImage>
#include <QString>

namespace korvel::app {

struct Brand {
    // The status item's icon, `size` pixels square; first match wins: clipping (its own
    // colours, "korvel, clipping"), on (a template, "korvel"), else bypassed (a template,
    // "korvel, bypassed"). Never empty: without its resource the icon is the generic
    // sliders symbol, described "korvel".
    static QImage menuBarIcon(bool enabled, bool clipping, int size = 44);
    // The named resource drawn `height` pixels high; none when there is no such resource.
    static std::optional<QImage> resource(const std::string& name, int height = 44);
    // The wordmarks, drawn once: light lettering for dark grounds, and dark for light ones.
    static const std::optional<QImage>& wordmarkDark();
    static const std::optional<QImage>& wordmarkLight();

    // What an image of these says of itself.
    static QString description(const QImage& image);
    static bool isTemplate(const QImage& image);
};

}  // namespace korvel::app
