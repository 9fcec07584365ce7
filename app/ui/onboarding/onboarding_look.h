/*
 * Holds compile-time constants alone: lengths first, then colours. The lengths are doubles, and
 * the pages cast them to int for Qt's layouts, so a fraction would be dropped there. Several
 * numbers depend on one another without being computed from one another, so a change to one may
 * have to be carried to others by hand. The colours are largely second names for the theme's
 * swatches and are resolved when a widget paints in its current appearance.
 */
#pragma once
// The onboarding window's one table of sizes (points) and its palette: every page takes
// its sizes, gaps and colours from here.

#include <QMarginsF>
#include <QSizeF>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui::OnboardingLook {

inline constexpr double width = 400, height = 600;
inline constexpr double bar = 38;
// `bar` is not part of the top inset: the view adds it, 6 + 38 = 44.
inline constexpr QMarginsF inset{36, 6, 36, 26};  // left, top, right, bottom
// Repeats the side insets as numbers, so it has to change along with `inset`. PageText has 328
// written out as well.
inline constexpr double column = width - 36 - 36;  // 328
inline constexpr double logo = 44, logoAbove = 6, logoBelow = 10;
inline constexpr double titleSize = 20, titleAbove = 8, titleBelow = 6, subBelow = 16;
inline constexpr double stackAbove = 14, stackGap = 8, buttonHeight = 34;
inline constexpr double dotsAbove = 14, dot = 6, dotGap = 6, stepMark = 16, stepGap = 3;
// Half of graphHeight, 75, stands as a plain number in PresetsPicture's middle line; change the
// two together.
inline constexpr double graphWidth = 328, graphHeight = 150, labelAbove = 6, handleStroke = 2, reach = 15;
inline constexpr double noteRadius = 14, noteGap = 10, noteIcon = 32, factsAbove = 14, factGap = 6;
inline constexpr double whereBelow = 14, tileGap = 10, tileRadius = 11, tileInner = 12, tileSmallGap = 4, tileRing = 2,
                        tileIcon = 52, tileIconGrid = 48;
inline constexpr double meterAbove = 6, barWidth = 6, barGap = 4, statAbove = 12, statHeight = 18, statGap = 7,
                        statDot = 7, fineAbove = 10;
inline constexpr double field = 40, fieldAbove = 4, fieldInset = 13, fieldText = 14, fieldBelow = 10, row = 36,
                        underAbove = 12, tallRow = 42, rowGap = 10, rowInset = 10, radio = 14, savedAbove = 8;
inline constexpr double linesAbove = 9, lineGap = 8, lineMark = 20, lineMarkGap = 10, fieldGap = 10;
inline constexpr double correctionHeight = 128, correctionAbove = 10, tipGap = 6;
inline constexpr double firstName = 140, fieldTickAbove = 20, agreeAbove = 8, agreeGap = 4, fieldsAbove = 4,
                        fewLinesAbove = 16, fewLineGap = 7;
inline constexpr double codeTile = 32, codeText = 20, envelope = 60, envelopeStroke = 2.75, envelopeAbove = 14,
                        envelopeBelow = 4, againAbove = 18, browserAbove = 6;
// The laptop and its captions have to fit presetsPictureHeight: a screen of about 95.7, the base
// of 6 and the gap of 8 leave some 40 of the 150 for text.
inline constexpr double macAbove = 6, laptop = 178, base = 6, baseRadius = 7, baseTopRadius = 1, screenRadius = 8,
                        hingeRadius = 2, macCaptionAbove = 8, presetList = 70, presetRow = 18, presetRowInset = 5,
                        presetRowRadius = 4, presetsPictureHeight = 150;
inline constexpr QMarginsF presetListInset{4, 7, 4, 7};  // left, top, right, bottom

// The palette, dark / light.
inline constexpr Theme::Swatch text = Theme::ink;
inline constexpr Theme::Swatch secondary = Theme::inkSecondary;
inline constexpr Theme::Swatch placeholder = Theme::inkTertiary;
inline constexpr Theme::Swatch hairline = Theme::hairline;
// Same swatch as `placeholder` under its own name, so either use can be recoloured without the
// other.
inline constexpr Theme::Swatch midLine = Theme::inkTertiary;
inline constexpr Theme::Swatch chipFill = Theme::wash;
inline constexpr Theme::Swatch tileFill = Theme::inkTrack;
inline constexpr Theme::Swatch markFill = Theme::inkTrack;
// Painted over `page` by the window, not in place of it.
inline constexpr Theme::Swatch windowTint = Theme::surfaceGlass;
inline constexpr Theme::Swatch page = Theme::surface;
inline constexpr Theme::Swatch accent = Theme::accent;
inline constexpr Theme::Swatch accentFill = Theme::accentFill;
inline constexpr Theme::Swatch selectionRing = Theme::accentInk;
inline constexpr Theme::Swatch boxFill = Theme::well;
inline constexpr Theme::Swatch handleFill = Theme::knob;
inline constexpr Theme::Swatch deepAccent = Theme::swatch(Theme::lime, 1, Theme::ember, 1);
inline constexpr Theme::Swatch heardDot = Theme::accentInk;
inline constexpr Theme::Swatch soundingBars = Theme::accentTrack;
inline constexpr Theme::Swatch alert = Theme::error;
inline constexpr Theme::Swatch refusedBars = Theme::swatch(0xFF6961, 0.45, 0xC4001A, 0.45);

}  // namespace korvel::app::ui::OnboardingLook
