// Saves calibration records step by step into a store as fast as it can, and says on
// standard output "NUMBER STEP" after each save has returned, until it is killed.
//   calibrationstorewriter STORE FIRST_NUMBER
#include "calibrationsample.h"
#include "calibrationstore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: calibrationstorewriter STORE FIRST_NUMBER\n");
        return 2;
    }
    CalibrationStore store;
    if (!store.open(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s\n", qPrintable(store.error()));
        return 1;
    }
    for (int number = std::atoi(argv[2]);; ++number) {
        qint64 id = 0;
        for (int step = 0; step < CalibrationSampleSteps; ++step) {
            CalibrationRecord r = calibrationRecordAtStep(number, step);
            r.id = id;
            if (!store.save(r)) {
                std::fprintf(stderr, "%s\n", qPrintable(store.error()));
                return 1;
            }
            id = r.id;
            std::printf("%d %d\n", number, step);
            std::fflush(stdout);
        }
    }
}
