// Any reply bytes against a request the input chooses, in both framings, through the client on a
// scripted stream: the first bytes choose the framing, the request's function, address and
// quantity, the unit, and the size of the pieces the reply arrives in; the rest is the reply.
// The client must come to the outcome the scan of the whole reply comes to (a reply cut short
// times out), keep the stream only when the device answered, and take a reply only when it is
// one: the request's function, the right length and, for a read, the right byte count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "modbus/Client.h"
#include "test_support/ScriptedStream.h"

namespace {

using namespace zal::modbus;

constexpr Function kFunctions[] = {
    Function::ReadCoils,          Function::ReadDiscreteInputs,     Function::ReadHoldingRegisters,
    Function::ReadInputRegisters, Function::WriteSingleCoil,        Function::WriteSingleRegister,
    Function::WriteMultipleCoils, Function::WriteMultipleRegisters,
};

std::optional<Request> Choose(std::uint8_t which, std::uint16_t address, std::uint8_t quantity) {
    const Function function = kFunctions[which % std::size(kFunctions)];
    const std::uint16_t count = static_cast<std::uint16_t>(1 + quantity % 125);
    switch (function) {
        case Function::WriteSingleCoil:
            return Request::WriteSingleCoil(address, (quantity & 1) != 0);
        case Function::WriteSingleRegister:
            return Request::WriteSingleRegister(address, quantity);
        case Function::WriteMultipleCoils: {
            const std::vector<std::uint8_t> bits(count, 1);
            return Request::WriteCoils(address, bits);
        }
        case Function::WriteMultipleRegisters: {
            const std::vector<std::uint16_t> registers(std::min<std::uint16_t>(count, 123), 7);
            return Request::WriteRegisters(address, registers);
        }
        default:
            return Request::Read(function, address, count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const Framing framing = (data[0] & 1) != 0 ? Framing::Rtu : Framing::Mbap;
    const auto request =
        Choose(data[1], static_cast<std::uint16_t>(data[2] << 8 | data[3]), data[4]);
    const std::uint8_t unit = static_cast<std::uint8_t>(1 + data[5] % 247);
    const std::size_t piece = 1 + (data[0] >> 1);
    if (!request) {
        return 0;  // a range past 65535: refused before anything is sent
    }
    const std::vector<std::uint8_t> reply(data + 6, data + size);

    auto owned = std::make_unique<zal::test_support::ScriptedStream>();
    auto* stream = owned.get();
    stream->onWrite = [&](std::span<const std::uint8_t>) {
        for (std::size_t at = 0; at < reply.size(); at += piece) {
            stream->incoming.emplace_back(
                reply.begin() + static_cast<long>(at),
                reply.begin() + static_cast<long>(std::min(reply.size(), at + piece)));
        }
    };
    Client client(std::move(owned), framing);
    const Status s = client.Transact(*request, unit, SteadyClock::now());

    const FrameScan whole = ScanReply(Expectation{framing, 1, unit, &*request}, reply);
    if (whole.status == FrameStatus::NeedMore) {
        if (s.reason != Reason::Timeout) {
            std::abort();
        }
    } else if (s.reason != whole.failure.reason || s.check != whole.failure.check) {
        std::abort();
    }
    if ((s.Ok() || s.Answered()) != client.IsOpen() || client.Busy()) {
        std::abort();
    }
    if (s.Ok()) {
        const auto pdu = client.ReplyPdu();
        if (pdu.size() != request->ReplySize() ||
            pdu[0] != static_cast<std::uint8_t>(request->function()) ||
            (!request->IsWrite() && pdu[1] != request->ReplySize() - 2)) {
            std::abort();
        }
        std::vector<std::uint16_t> registers(request->Count());
        std::vector<std::uint8_t> bits(request->Count());
        if (!request->IsWrite()) {
            request->IsBits() ? client.Bits(bits) : client.Registers(registers);
        }
    }
    if (s.Answered() && (s.exception == 0 || client.ReplyPdu().size() != 2)) {
        std::abort();
    }
    return 0;
}
