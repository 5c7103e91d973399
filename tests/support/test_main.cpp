#include <gtest/gtest.h>

#include <QCoreApplication>

// Every test program gets an application object so that event loops, timers, sockets and
// posted events work as they do in the client.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
