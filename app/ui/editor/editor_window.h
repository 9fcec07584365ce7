#pragma once
// `EditorWindow`: the preset editor in a window of its own. A toolbar with the undo and
// redo icons, "Import…" and the equaliser's on/off switch (still while a preset switch or
// a save runs); on the left the Bands list (one row per band in
// display order, ↑ and ↓ select, + adds a band at 1 kHz); on the right the response graph
// in its well and, below it, the selected band's frequency, gain and Q cells. A switch
// above the list turns the left column to the Plugins list (editor_plugin_list.h); there
// the picked sound card's controls take the cells' place (the tone card's also has the
// graph edit the tone handles). The live spectrum is read while the window is on screen.
// A failed save or discard is told in an alert. A footer
// with the level row, the hold-to-compare button and Save (a spinner beside it while a
// save runs); when the window is too narrow for one line, the buttons go under the row. Ctrl+Z and Ctrl+Shift+Z undo and redo the
// preset's edits (a field being typed in undoes its own typing), as do Undo and Redo in the
// window's Edit menu. The window's frame is
// kept in the defaults ("editorWindowFrame") and comes back on a visible screen. Closing
// over unsaved edits asks first (Save, Discard or Cancel). What shows under the graph fades
// out before what replaces it fades in, and band rows glide to their new places when the
// order changes, on the window's frame source (at once under reduced motion); the selected
// band's row is scrolled into view. While a band is dragged on the graph, all but the graph
// shows the preset and its unsaved state as the drag began (the dragged band live). Main
// thread only.

#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/editor_source.h"
#include "app/store/store_rules.h"

class QAction;
class QLabel;
class QMenuBar;
class QScrollArea;
class QMessageBox;
class QVBoxLayout;

namespace korvel::app {
class Defaults;
}

namespace korvel::app::ui {

class ActionButton;
class AddBandButton;
class BandCell;
class BandInspector;
class ListRow;
class OnOffSwitch;
class PlainIconButton;
class ResponseGraph;
class CompareButton;
class EditorFooter;
class EditorPluginList;
class LeaveQuestion;
class Spinner;
class Segments;
class SlideLayout;
struct Transition;

// The toolbar's items by name, in their fixed order from left to right (the space between
// the import button and the switch stretches); users cannot rearrange them.
namespace EditorToolbar {
inline constexpr const char* toolbar = "korvel.editor";
inline constexpr const char* undoRedo = "korvel.editor.undo-redo";
inline constexpr const char* importFile = "korvel.editor.import";
inline constexpr const char* eqSwitch = "korvel.editor.eq-switch";
inline constexpr const char* items[] = {undoRedo, importFile, eqSwitch};
}  // namespace EditorToolbar

class EditorWindow final : public QWidget {
public:
    // The sizes of what lies under the toolbar (the toolbar takes its own height on top).
    static constexpr int defaultWidth = 680, defaultHeight = 560, minWidth = 640, minHeight = 510, sideWidth = 196;
    // The graph never gets less than this; everything else the column leaves is its.
    static constexpr int graphMinHeight = 68;
    // The width of the band list's scroll bar.
    static constexpr int thinBar = 8;
    static constexpr const char* frameKey = "editorWindowFrame";

    enum class Side { bands, plugins };

    EditorWindow(EditorSource source, Executor& main, Defaults& defaults);
    ~EditorWindow() override;

    // Makes the controls of a sound card (unset: the Plugins side shows none).
    std::function<QWidget*(SoundCard, QWidget* parent)> cardView;
    // Makes the faders of a 10-band preset, shown in the cells' place while one is edited,
    // and the advice line under them (unset: none).
    std::function<QWidget*(QWidget* parent)> graphicView, adviceView;
    // Makes the level row of the footer: the preamp, Auto and the limiter (unset: none).
    std::function<QWidget*(QWidget* parent)> levelView;
    QWidget* graphicControls() const { return graphicShown_; }

    // The card shown on the Plugins side: the one picked while it is listed, else the
    // first listed; none on the Bands side.
    std::optional<SoundCard> shownPlugin() const;
    void showSide(Side side);
    Side side() const { return side_; }
    Segments& sideSwitch() { return *sideSwitch_; }
    EditorPluginList& pluginList() { return *pluginList_; }
    // The shown card's controls while they show.
    QWidget* cardControls() const { return cardShown_; }

    // The title of a band row: its position from 1 and its shape ("1 Bell").
    static std::string rowTitle(int position, const Band& band);
    // "Preset name, Output".
    std::string title() const;
    // The preset the window shows: the draft, or while a band is dragged on the graph the
    // draft as the drag began.
    std::optional<Preset> shownPreset() const;

    ResponseGraph& graph() { return *graph_; }
    BandCell& cell(int kind);
    // The selected band's inspector (shown on the Bands side while a band is selected).
    BandInspector& inspector() { return *inspector_; }
    ListRow* bandRow(int band) const;
    ActionButton& saveButton() { return *save_; }
    // Beside Save while a save or discard runs.
    Spinner& saveSpinner() { return *spinner_; }
    EditorFooter& footer() { return *footer_; }
    PlainIconButton& undoButton() { return *undo_; }
    PlainIconButton& redoButton() { return *redo_; }
    // The toolbar's equaliser switch.
    OnOffSwitch& eqSwitch() { return *switch_; }
    QWidget& toolbar() { return *toolbar_; }
    // The window's menu bar with its Edit menu: Undo and Redo, enabled as the preset's
    // history allows (a field being typed in: as its own typing allows).
    QMenuBar& menuBar() { return *menuBar_; }
    QAction& undoItem() { return *undoItem_; }
    QAction& redoItem() { return *redoItem_; }
    // Everything under the toolbar: the two columns and the footer.
    QWidget& body() { return *body_; }
    ActionButton& compareButton();
    // The leave question while it is up.
    LeaveQuestion* question() const { return question_; }
    // The alert telling a failed save or discard, while it is up.
    QMessageBox* failureAlert() const { return said_; }

    void undo();
    void redo();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // ↑ and ↓ on the band list, taken before its scroll area scrolls with them.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The window's parts, each built into its members.
    QMenuBar* buildMenuBar();
    QWidget* buildToolbar();
    QWidget* buildUndoRedo(QWidget* toolbar);
    QWidget* buildBody();
    QWidget* buildSidebar(QWidget* top);
    QWidget* buildBandsSide(QWidget* left);
    QWidget* buildDetail(QWidget* top);  // the graph and what shows under it
    QWidget* buildActions();
    void follow();
    void validateHistory();
    void rebuildRows(const std::optional<Preset>& preset, const std::vector<int>& order, std::optional<int> selected);
    void ask(const app::LeaveQuestion& question);
    void say(const AppMessage& message);
    // Holds the live spectrum while the window is on screen and not minimised.
    void holdSpectrum();
    void keepFrame();
    void showPlugin();
    void placeInspector();
    // Brings the selected band's row into the list's view.
    void scrollToSelected();
    // How what the area under the graph shows comes and goes.
    static Transition detailTransition();

    EditorSource source_;
    Executor& main_;
    Defaults& defaults_;
    ResponseGraph* graph_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QAction* undoItem_ = nullptr;
    QAction* redoItem_ = nullptr;
    PlainIconButton* undo_ = nullptr;
    PlainIconButton* redo_ = nullptr;
    ActionButton* import_ = nullptr;
    OnOffSwitch* switch_ = nullptr;
    ActionButton* save_ = nullptr;
    CompareButton* compare_ = nullptr;
    Spinner* spinner_ = nullptr;
    EditorFooter* footer_ = nullptr;
    Side side_ = Side::bands;
    std::optional<SoundCard> picked_;
    Segments* sideSwitch_ = nullptr;
    QWidget* bandsSide_ = nullptr;
    EditorPluginList* pluginList_ = nullptr;
    QWidget* cardBox_ = nullptr;
    QWidget* cardShown_ = nullptr;
    QWidget* graphicBox_ = nullptr;
    QWidget* graphicShown_ = nullptr;
    QWidget* adviceBox_ = nullptr;
    bool adviceMade_ = false;
    std::optional<SoundCard> cardShownFor_;
    QWidget* rowsBox_ = nullptr;
    QScrollArea* rowsScroll_ = nullptr;
    std::optional<int> scrolledFor_;
    SlideLayout* rows_ = nullptr;
    AddBandButton* add_ = nullptr;
    BandInspector* inspector_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<std::pair<int, ListRow*>> shownRows_;
    std::vector<int> shownOrder_;
    LeaveQuestion* question_ = nullptr;
    QMessageBox* said_ = nullptr;
    std::optional<bool> spectrumHeld_;
    QWidget* body_ = nullptr;  // everything but the toolbar
    std::optional<std::string> asked_;
    bool restored_ = false;
    bool closingAccepted_ = false;
};

}  // namespace korvel::app::ui
