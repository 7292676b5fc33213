// A small Modbus TCP server for the loopback tests: libmodbus answers every request from a
// mapping that holds the test project with its initial values (HR 100 on, as the shipped symbols
// lay it out), a read-only REAL `Temperature` at IR 500, and the identity block at IR 0.
//
//   modbus_test_server [--port N] [--no-identity]
//
// It listens on 127.0.0.1 (port 0: one the system picks), prints "ready 127.0.0.1 PORT" once it
// accepts connections, serves any number of clients one request at a time, and exits when its
// standard input reaches end of file.

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access_library/targets/modbus/IdentityBlock.h"
#include "access_library/targets/modbus/RegisterCodec.h"
#include "access_library/targets/simulated/TestProject.h"

namespace {

using namespace zal::access;

constexpr int kAreaSize = 1024;  // addresses 0..1023 of every area exist

// The test project as a Modbus device keeps it, each variable with its location and values.
struct Served {
    Project project;
    // Runs parallel to project.variables: values[k] holds the elements of variable k, so both
    // lists must grow together, as Fill reads them with one index.
    std::vector<std::vector<Value>> values;
};

// Packs the test variables end to end in the holding registers in declaration order, so inserting
// or resizing one moves every later address.
Served TestDevice() {
    Served served;
    const SimulatedProject test = TestProject();
    served.project.name = test.name;
    served.project.checksums = test.checksums;
    std::uint16_t address = 100;
    for (const SimulatedVariable& v : test.variables) {
        VariableDecl decl = v.declaration;
        decl.location = RegisterLocation{RegisterArea::HoldingRegisters, address, WordOrder::ABCD};
        // Steps past all elements of this variable: ten elements of width 2 starting at 100 put
        // the next variable at 120.
        address = static_cast<std::uint16_t>(
            address + decl.ElementCount() * modbus::ElementWidth(decl.type, decl.location->area));
        served.project.variables.push_back(decl);
        served.values.push_back(v.initial);
    }
    VariableDecl temperature;
    temperature.name = "Temperature";
    temperature.type = {ElementType::Real, 0};
    temperature.location = RegisterLocation{RegisterArea::InputRegisters, 500, WordOrder::ABCD};
    served.project.variables.push_back(temperature);
    served.values.push_back({21.5f});
    return served;
}

// Stops at the first failure and leaves the mapping partly filled; main then exits before it opens
// the listener.
bool Fill(const Served& served, bool identity, modbus_mapping_t& mapping) {
    for (std::size_t k = 0; k < served.project.variables.size(); ++k) {
        const VariableDecl& decl = served.project.variables[k];
        const std::uint32_t width = modbus::ElementWidth(decl.type, decl.location->area);
        std::uint16_t* area = decl.location->area == RegisterArea::InputRegisters
                                  ? mapping.tab_input_registers
                                  : mapping.tab_registers;
        for (std::size_t i = 0; i < served.values[k].size(); ++i) {
            std::wstring reason;
            // Element i starts i widths after the variable: with width 2 and address 100, element
            // 1 goes to 102. The layout must keep each element inside kAreaSize, because the span
            // is built from a bare pointer.
            const std::size_t at = decl.location->address + i * width;
            if (modbus::EncodeRegisters(served.values[k][i], decl.type, decl.location->order,
                                        std::span<std::uint16_t>(area + at, width),
                                        reason) != Error::Success) {
                std::fprintf(stderr, "cannot encode %s\n", decl.name.c_str());
                return false;
            }
        }
    }
    if (identity) {
        std::string reason;
        const auto block = modbus::EncodeIdentityBlock(served.project, 0, reason);
        // The block starts at input register 0 and must end before Temperature at 500, so 500
        // registers (0 to 499) just fit.
        if (!block || block->size() > 500) {
            std::fprintf(stderr, "no identity block: %s\n", reason.c_str());
            return false;
        }
        std::copy(block->begin(), block->end(), mapping.tab_input_registers);
    }
    return true;
}

// Returns a listening descriptor that the caller owns, or -1 after printing the error.
int Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket result is tested first, so bind and listen are not tried on a failed descriptor.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        std::perror("listen");
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    bool identity = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            // Text that is not a number becomes 0, which lets the system pick the port. A trailing
            // --port without a value ends in the usage message.
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-identity") == 0) {
            identity = false;
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--no-identity]\n", argv[0]);
            return 2;
        }
    }
    modbus_mapping_t* mapping = modbus_mapping_new(kAreaSize, kAreaSize, kAreaSize, kAreaSize);
    // The context never listens or connects itself; it only frames requests and replies on the
    // client sockets handed to it in the loop.
    modbus_t* context = modbus_new_tcp("127.0.0.1", port);
    if (mapping == nullptr || context == nullptr || !Fill(TestDevice(), identity, *mapping)) {
        return 1;
    }
    const int listener = Listen(port);
    if (listener < 0) {
        return 1;
    }
    // With port 0 the real number is known only after binding, so it is read back from the socket.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    std::printf("ready 127.0.0.1 %u\n", static_cast<unsigned>(ntohs(bound.sin_port)));
    // Stdout is fully buffered on a pipe, so without the flush a waiting parent process would not
    // see the ready line.
    std::fflush(stdout);

    // Slots 0 and 1 stay fixed for standard input and the listener; clients start at index 2.
    std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<std::uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
    for (;;) {
        // After a failed poll, such as one interrupted by a signal, revents cannot be relied on,
        // so the loop polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        // Any event counts, since a closed pipe may report only a hangup; the read then returns 0
        // and ends the loop. Bytes that do arrive are discarded.
        if (fds[0].revents != 0) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                break;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // The new entry has revents 0, so the loop below skips it until the next poll.
                fds.push_back({client, POLLIN, 0});
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            // All clients share one context, so it must point at this client before both the
            // receive and the reply.
            modbus_set_socket(context, fds[i].fd);
            const int received = modbus_receive(context, query.data());
            if (received > 0) {
                modbus_reply(context, query.data(), received, mapping);
            } else if (received < 0) {
                ::close(fds[i].fd);
                // Erasing moves later clients down one slot, so i steps back: after removing slot
                // 3, the old slot 4 is visited as 3. As i is at least 2, it cannot wrap.
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                --i;
            }
        }
    }
    // The context still holds the last served client's descriptor, which may already be closed, so
    // it is detached before the context is freed.
    modbus_set_socket(context, -1);
    modbus_free(context);
    modbus_mapping_free(mapping);
    return 0;
}
