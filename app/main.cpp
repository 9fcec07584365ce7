// korvel, the menu-bar application.
#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("korvel");
    QApplication::setQuitOnLastWindowClosed(false);  // a menu-bar application lives without windows
    return QApplication::exec();
}
