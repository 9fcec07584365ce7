#pragma once
// What the cases of the panel against the real korveld's simulated world read: the panel
// as a user meets it, its store, its pictures and the daemon's own answers.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sndfile.h>

#include <QScreen>
#include <QAbstractButton>
#include <QAccessible>
#include <QFontMetricsF>
#include <QMenu>
#include <QPointer>
#include <QCursor>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/store/eq_store.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/restart_needs.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"
#include "app/store/state_merge.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/support/format.h"
#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/glyph_button.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/ui/windowing/window_composition.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/sound_drawer.h"
#include "app/ui/panel/volume_row.h"
#include "tests/app/run_task.h"
#include "tests/app/violations.h"
#include "app/ui/panel/plugin_switches.h"
#include "app/ui/panel/plugins_row.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/icons/severity_label.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/support/cookbook.h"
#include "tests/zov/korveld/recording.h"

namespace korvel::app {
namespace {
namespace panel_on_korveld_test {

using testing::PanelOnKorveld;
using namespace std::chrono_literals;
namespace kt = korvel::testing;

}  // namespace panel_on_korveld_test
}  // namespace
}  // namespace korvel::app
