#include "TestAccountService.h"

#include <QCoreApplication>
#include <QTextStream>

// Serves the account service's calls from memory on 127.0.0.1 for trying the client by hand:
// prints the origin it listens on, then runs until stopped.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    quenmar::testing::TestAccountService service;
    if (!service.listen())
        return 1;
    QTextStream(stdout) << service.origin() << Qt::endl;
    return application.exec();
}
