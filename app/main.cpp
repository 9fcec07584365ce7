// korvel, the menu-bar application.
#include <QApplication>

#include "app/client/network.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("korvel");
    QApplication::setQuitOnLastWindowClosed(false);  // a menu-bar application lives without windows
    int status = QApplication::exec();
    korvel::app::Network::shutdown();
    return status;
}
