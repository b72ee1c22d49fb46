// The floor for a once-a-second polling loop: a process that does nothing but
// wake up once a second. The idle benchmark runs it beside the program, so
// that the CPU time a wake-up costs on the machine is measured side by side.

#include <chrono>
#include <thread>

int main() {
    while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
