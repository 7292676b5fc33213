/*
 * Turns request frames into what the simulator acts on. TakeApart checks the envelope and yields
 * unit and PDU, or nothing when the frame deserves no answer; CheckRequest then has the PDU parsed
 * and yields the addressed range or an exception code.
 */
#include "target_simulator/Requests.h"

namespace zal::sim {

RequestCheck CheckRequest(std::span<const std::uint8_t> pdu) {
    using access::RegisterArea;
    const modbus::ParsedRequest parsed = modbus::Request::Parse(pdu);
    // The parser's exception code is passed on; the range stays empty, which is how callers tell a
    // refusal.
    if (!parsed.request) {
        return RequestCheck{std::nullopt, parsed.exception};
    }
    const modbus::Request& request = *parsed.request;
    RequestRange range;
    range.function = static_cast<std::uint8_t>(request.function());
    range.write = request.IsWrite();
    range.address = request.Address();
    range.quantity = request.Count();
    // Each area has its own address space, so the function code decides the area: address 100 read
    // with function 3 and with function 4 are different registers.
    switch (request.function()) {
        case modbus::Function::ReadCoils:
        case modbus::Function::WriteSingleCoil:
        case modbus::Function::WriteMultipleCoils:
            range.area = RegisterArea::Coils;
            break;
        case modbus::Function::ReadDiscreteInputs:
            range.area = RegisterArea::DiscreteInputs;
            break;
        case modbus::Function::ReadInputRegisters:
            range.area = RegisterArea::InputRegisters;
            break;
        case modbus::Function::ReadHoldingRegisters:
        case modbus::Function::WriteSingleRegister:
        case modbus::Function::WriteMultipleRegisters:
            range.area = RegisterArea::HoldingRegisters;
            break;
    }
    return RequestCheck{range, 0};
}

std::optional<RequestFrame> TakeApart(modbus::Framing framing,
                                      std::span<const std::uint8_t> frame) {
    if (framing == modbus::Framing::Mbap) {
        const modbus::MbapHeader header = modbus::MbapFramer::Header(frame);
        if (header.protocol != 0) {
            return std::nullopt;  // not Modbus: a Modbus server ignores it
        }
        return RequestFrame{header.unit, modbus::MbapFramer::Pdu(frame)};
    }
    if (!modbus::RtuFramer::CrcFits(frame)) {
        return std::nullopt;  // garbled on the line: a device stays silent
    }
    return RequestFrame{frame[0], modbus::RtuFramer::Pdu(frame)};
}

}  // namespace zal::sim
