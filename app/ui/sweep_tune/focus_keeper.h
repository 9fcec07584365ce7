#pragma once
// Keeps the keyboard focus of a window whose controls are rebuilt, disabled or hidden as its
// state changes. Qt hands the focus of such a control to the next one in the chain, which
// may be Cancel or Remove: a Space meant for the Mark button would then end the session.
// Such a focus rests on the window itself (where Space and Escape stop the tone) and goes
// back to the control, found by its name, once it can take it again, unless the user has
// put it somewhere meanwhile. Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace korvel::app {

class FocusKeeper {
public:
    explicit FocusKeeper(QWidget& window) : window_(window) {}

    // The focus as it was before the controls change.
    struct Before {
        QPointer<QWidget> had;
        QString name;
    };
    Before before() const;
    // Puts the focus where it belongs once they have changed.
    void after(const Before& before);

private:
    QWidget& window_;
    // The control whose focus rests on the window until it can take it back.
    QString parked_;
};

}  // namespace korvel::app
