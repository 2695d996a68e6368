// orderlens-gui, the Vorel window program. Everything happens in run(), which hands the main
// thread to the window shell; the process ends there.
#include "app/native/src/startup.hpp"

int main(int argc, char** argv) {
    orderlens::run(argc, argv);
}
