#pragma once
// What the first-run window's cases read: the application's delegate, its onboarding
// window and its pages, over a running korveld or on their own.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/desktop/onboarding_flow.h"
#include "app/runtime/qt_executor.h"
#include "app/store/onboarding/onboarding.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/account_pages.h"
#include "app/ui/onboarding/capture_page.h"
#include "app/ui/settings/code_tiles.h"
#include "app/ui/onboarding/correction_graph.h"
#include "app/ui/onboarding/kind_page.h"
#include "app/ui/onboarding/notifications_page.h"
#include "app/ui/onboarding/onboarding_view.h"
#include "app/ui/onboarding/presets_picture.h"
#include "app/ui/onboarding/section_marks.h"
#include "app/ui/onboarding/sound_page.h"
#include "app/ui/onboarding/status_dot.h"
#include "app/ui/onboarding/welcome_page.h"
#include "base/json.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/onboarding/first_launch.h"
#include "tests/app/ui/settings/scripted_account.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/app/store/onboarding/scripted_sound_setup.h"
#include "app/store/eq_store.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"

using namespace korvel::app;
using namespace korvel::app::ui;
namespace fs = std::filesystem;
namespace kt = korvel::testing;
