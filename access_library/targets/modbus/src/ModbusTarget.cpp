// A target on a Modbus device (Modbus TCP, RTU on a serial line, RTU through a gateway). What the
// device runs comes from its identity block (name, checksums and a directory of variables with
// their locations) or, for a device without one, from the AT clauses of the symbols attached to it.
// Every call has one deadline, shared by a reconnect and its requests; the link (ModbusLink.h)
// decides when to reconnect. Raw range reads (RangeReader, for the read plan) take the same path as
// the variables' reads: the link made ready, the check after a reconnect, then the request.

#include "access_library/targets/modbus/ModbusTarget.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "ModbusLink.h"
#include "access_library/symbols/NameIndex.h"
#include "access_library/targets/modbus/IdentityBlock.h"
#include "access_library/targets/modbus/ModbusTransport.h"
#include "access_library/targets/modbus/RegisterCodec.h"
#include "access_library/text/AsciiText.h"
#include "access_library/text/TextConvert.h"
#include "modbus/Pdu.h"

namespace zal::access {
namespace modbus {
namespace {

using std::chrono::milliseconds;

// What one request may carry, as the protocol sets it.
constexpr std::uint32_t kMaxReadRegisters = ::zal::modbus::kMaxReadRegisters;
constexpr std::uint32_t kMaxReadBits = ::zal::modbus::kMaxReadBits;
constexpr std::uint32_t kMaxWriteRegisters = ::zal::modbus::kMaxWriteRegisters;
constexpr std::uint32_t kMaxWriteBits = ::zal::modbus::kMaxWriteBits;

std::wstring Hex(std::uint32_t value) {
    return text::Widen(text::HexText(value, 8));
}

// "DINT", or "STRING[80]", as a write's refusal names the elements.
std::string TypeName(const TypeDecl& type) {
    std::string name = ElementTypeName(type.element);
    if (type.element == ElementType::String) {
        name += '[';
        name += std::to_string(type.stringLength);
        name += ']';
    }
    return name;
}

Function ReadFunction(RegisterArea area) {
    switch (area) {
        case RegisterArea::Coils:
            return Function::ReadCoils;
        case RegisterArea::DiscreteInputs:
            return Function::ReadDiscreteInputs;
        case RegisterArea::InputRegisters:
            return Function::ReadInputRegisters;
        case RegisterArea::HoldingRegisters:
            break;
    }
    return Function::ReadHoldingRegisters;
}

// A variable as the target addresses it: the declaration with its location, and the registers
// or bits one element takes.
struct Variable {
    VariableDecl decl;
    std::uint32_t width = 0;
};

class ModbusTarget final : public Target, public RangeReader {
public:
    ModbusTarget(const ResourceEntry& entry, Clock clock, std::unique_ptr<Transport> transport)
        : entry_(entry),
          peer_(PeerText(entry)),
          link_(LinkSettings{peer_, entry.target == TargetKind::ModbusRtu,
                             entry.target == TargetKind::ModbusTls, milliseconds(entry.timeoutMs),
                             milliseconds(entry.backoffMs), milliseconds(entry.backoffMaxMs)},
                std::move(transport), std::move(clock)) {
        SetUnidentified();
        if (entry.identityAt) {
            link_.SetProbe({Function::ReadInputRegisters, *entry.identityAt, 1});
        }
    }

    const std::string& ProjectName() const override { return name_; }
    Checksums ProjectChecksums() const override { return checksums_; }

    std::optional<TargetVariable> Find(std::string_view name) const override {
        const std::vector<Variable>& table = Table();
        const std::uint32_t i =
            (useDirectory_ ? directoryIndex_ : attachedIndex_)
                .Find(NameHash(name), [&](std::uint32_t entry) {
                    return text::EqualsIgnoringAsciiCase(table[entry].decl.name, name);
                });
        if (i == NameIndex::kNone) {
            return std::nullopt;
        }
        return TargetVariable{static_cast<VariableHandle>(i), table[i].decl,
                              !IsReadOnlyArea(table[i].decl.location->area)};
    }

    std::wstring NotFoundReason(std::string_view name) const override {
        if (useDirectory_) {
            return {};
        }
        for (const std::string& unlocated : unlocated_) {
            if (text::EqualsIgnoringAsciiCase(unlocated, name)) {
                return L"the symbols give " + text::Widen(unlocated) +
                       L" no Modbus address (AT clause), and " + text::Widen(peer_) +
                       L" reports no directory";
            }
        }
        return {};
    }

    void Attach(const Project& symbols) override {
        std::vector<Variable> located;
        std::vector<std::string> unlocated;
        for (const VariableDecl& decl : symbols.variables) {
            const std::uint32_t width =
                decl.location ? ElementWidth(decl.type, decl.location->area) : 0;
            if (width == 0) {
                unlocated.push_back(decl.name);
            } else {
                located.push_back({decl, width});
            }
        }
        attached_.swap(located);
        unlocated_.swap(unlocated);
        attachedIndex_ = IndexOf(attached_);
        if (!entry_.identityAt && !attached_.empty()) {
            // A device without identity block is probed at its first variable's first unit.
            const RegisterLocation& at = *attached_.front().decl.location;
            link_.SetProbe({ReadFunction(at.area), at.address, 1});
        }
    }

    Error Open(std::wstring& reason) override {
        ForgetIdentity();
        const milliseconds openBudget(entry_.openTimeoutMs);
        const TimePoint openDeadline = link_.Now() + openBudget;
        // Each step of the open waits at most the call timeout, all of them the open timeout.
        const auto step = [&] {
            const Deadline call = CallDeadline();
            return call.at < openDeadline ? call : Deadline{openDeadline, L"open", openBudget};
        };
        if (const Error failed = link_.Open(step().at, reason); failed != Error::Success) {
            return failed;
        }
        if (!entry_.identityAt) {
            return Error::Success;
        }
        if (const Error failed = ReadIdentity(step, reason); failed != Error::Success) {
            link_.Close();
            ForgetIdentity();
            return Error::TargetUnavailable;
        }
        return Error::Success;
    }

    void Close() override { link_.Close(); }

    RangeReader* RangeAccess() override { return this; }
    std::uint8_t Unit() const override { return entry_.unit; }
    TimePoint RequestDeadline() const override { return CallDeadline().at; }

    RangeResult ReadRange(const RangeRequest& request, std::span<std::uint16_t> registers,
                          std::span<std::uint8_t> bits, TimePoint deadline,
                          std::wstring& reason) override {
        if (const Error failed = Unchanged(reason); failed != Error::Success) {
            return {failed};
        }
        if (request.unit != entry_.unit) {
            reason = L"a read of unit " + std::to_wstring(request.unit) + L" through " +
                     text::Widen(peer_) + L", which addresses unit " + std::to_wstring(entry_.unit);
            return {Error::Internal};
        }
        if (const std::size_t room = IsBitArea(request.area) ? bits.size() : registers.size();
            room != request.count) {
            reason = L"a read of " + std::to_wstring(request.count) + L" values into room for " +
                     std::to_wstring(room);
            return {Error::Internal};
        }
        const Deadline call{deadline, L"call", link_.Timeout()};
        if (const Error failed = Prepare(call, reason); failed != Error::Success) {
            // An exception here answered the check after a reconnect, not this range.
            return {failed};
        }
        const Error error = ReadUnits(call, request, registers, bits, reason);
        return {error, error == Error::TargetRefused ? link_.LastException() : std::uint8_t{0}};
    }

    Error Read(VariableHandle handle, std::size_t first, std::span<Value> out,
               std::wstring& reason) override {
        const Variable* v = nullptr;
        if (const Error failed = Check(handle, first, out.size(), v, reason);
            failed != Error::Success) {
            return failed;
        }
        const Deadline deadline = CallDeadline();
        if (const Error failed = Prepare(deadline, reason); failed != Error::Success) {
            return failed;
        }
        const RegisterLocation& at = *v->decl.location;
        const bool bitArea = IsBitArea(at.area);
        const std::uint32_t perRequest =
            bitArea ? kMaxReadBits : std::max<std::uint32_t>(1, kMaxReadRegisters / v->width);
        values_.resize(out.size());
        for (std::size_t done = 0; done < out.size();) {
            const auto count =
                static_cast<std::uint32_t>(std::min<std::size_t>(perRequest, out.size() - done));
            const std::uint32_t units = count * v->width;
            registers_.resize(bitArea ? 0 : units);
            bits_.resize(bitArea ? units : 0);
            if (const Error failed = ReadUnits(deadline,
                                               {at.area, entry_.unit, Address(*v, first + done),
                                                static_cast<std::uint16_t>(units)},
                                               registers_, bits_, reason);
                failed != Error::Success) {
                return failed;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                values_[done + i] = bitArea
                                        ? DecodeBit(bits_[i])
                                        : DecodeRegisters(std::span<const std::uint16_t>(registers_)
                                                              .subspan(i * v->width, v->width),
                                                          v->decl.type, at.order);
            }
            done += count;
        }
        // Only a read that got every element changes the caller's values.
        std::swap_ranges(values_.begin(), values_.end(), out.begin());
        return Error::Success;
    }

    Error Write(VariableHandle handle, std::size_t first, std::span<const Value> values,
                std::wstring& reason) override {
        const Variable* v = nullptr;
        if (const Error failed = Check(handle, first, values.size(), v, reason);
            failed != Error::Success) {
            return failed;
        }
        const RegisterLocation& at = *v->decl.location;
        if (IsReadOnlyArea(at.area)) {
            reason = text::Widen(std::string(v->decl.name) + " lives in " +
                                 RegisterAreaName(at.area) + ", which clients can only read");
            return Error::ReadOnly;
        }
        const bool bits = IsBitArea(at.area);
        const std::uint32_t limit = bits ? kMaxWriteBits : kMaxWriteRegisters;
        const std::uint64_t units = std::uint64_t{values.size()} * v->width;
        if (units > limit) {
            // Split, the write could fail half-way; so it is refused before anything is sent.
            const std::string type = TypeName(v->decl.type);
            reason =
                text::Widen("a write of " + std::to_string(values.size()) + " " + type +
                            " elements takes more than one request; write at most " +
                            std::to_string(limit / v->width) + " " + type + " elements at a time");
            return Error::TargetRefused;
        }
        registers_.resize(bits ? 0 : units);
        bits_.resize(bits ? units : 0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (bits) {
                bits_[i] = EncodeBit(values[i]) ? 1 : 0;
            } else if (const Error bad = EncodeRegisters(
                           values[i], v->decl.type, at.order,
                           std::span<std::uint16_t>(registers_).subspan(i * v->width, v->width),
                           reason);
                       bad != Error::Success) {
                return bad;
            }
        }
        const Deadline deadline = CallDeadline();
        if (const Error failed = Prepare(deadline, reason); failed != Error::Success) {
            // The link was not ready, or its check after a reconnect failed: the write never
            // left. (Another project on the device says what to do instead.)
            if (failed != Error::TypeMismatch) {
                reason += kNothingWritten;
            }
            return failed;
        }
        const Request request{bits ? Function::WriteCoils : Function::WriteHoldingRegisters,
                              Address(*v, first), static_cast<std::uint16_t>(units)};
        return link_.Send(deadline, request, registers_, bits_, true, reason);
    }

private:
    const std::vector<Variable>& Table() const { return useDirectory_ ? directory_ : attached_; }

    // A call's one deadline, timeout_ms from now.
    Deadline CallDeadline() const {
        return {link_.Now() + link_.Timeout(), L"call", link_.Timeout()};
    }

    // The variables of a table by name, the first of a name where several have it, so that
    // binding a large project costs one lookup per declared name.
    static NameIndex IndexOf(const std::vector<Variable>& table) {
        NameIndex index;
        index.InsertEach(
            0, static_cast<std::uint32_t>(table.size()),
            [&](std::uint32_t entry) { return NameHash(std::string_view(table[entry].decl.name)); },
            [&](std::uint32_t entry, std::uint32_t other) {
                return text::EqualsIgnoringAsciiCase(table[entry].decl.name,
                                                     table[other].decl.name);
            });
        return index;
    }

    // Back to what the resource file alone says: no identity block read, no directory, no
    // checksum change pending.
    void ForgetIdentity() {
        changed_.clear();
        checkPending_ = false;
        useDirectory_ = false;
        directory_.clear();
        directoryIndex_ = {};
        SetUnidentified();
    }

    void SetUnidentified() {
        checksums_ = {};
        name_ =
            entry_.project.empty() ? "an unidentified Modbus device at " + peer_ : entry_.project;
    }

    static std::uint16_t Address(const Variable& v, std::size_t ordinal) {
        // Declarations end at or below 65535 (the parser and the directory decoder check it).
        return static_cast<std::uint16_t>(v.decl.location->address + ordinal * v.width);
    }

    // Fails every access once a reconnect found another project on the device.
    Error Unchanged(std::wstring& reason) const {
        if (!changed_.empty()) {
            reason = changed_;
            return Error::TypeMismatch;
        }
        return Error::Success;
    }

    Error Check(VariableHandle handle, std::size_t first, std::size_t count, const Variable*& v,
                std::wstring& reason) const {
        if (const Error failed = Unchanged(reason); failed != Error::Success) {
            return failed;
        }
        const std::vector<Variable>& table = Table();
        if (handle >= table.size()) {
            reason = L"no variable of handle " + std::to_wstring(handle) + L" on the target";
            return Error::Internal;
        }
        v = &table[handle];
        const auto elements = static_cast<std::size_t>(v->decl.ElementCount());
        if (first > elements || count > elements - first) {
            reason = L"elements " + std::to_wstring(first) + L" to " +
                     std::to_wstring(first + count) + L" of " + text::Widen(v->decl.name) +
                     L" out of its " + std::to_wstring(elements);
            return Error::IndexOutOfBounds;
        }
        return Error::Success;
    }

    // One read request of `range`'s area (its unit is the resource's) on a ready link.
    Error ReadUnits(const Deadline& deadline, const RangeRequest& range,
                    std::span<std::uint16_t> registers, std::span<std::uint8_t> bits,
                    std::wstring& reason) {
        return link_.Send(deadline, {ReadFunction(range.area), range.start, range.count}, registers,
                          bits, false, reason);
    }

    // Readies the link for a call; after a reconnect checks, before anything else is asked,
    // that the device still runs the project it ran at open.
    Error Prepare(const Deadline& deadline, std::wstring& reason) {
        bool reconnected = false;
        if (const Error failed = link_.Ready(deadline.at, reconnected, reason);
            failed != Error::Success) {
            return failed;
        }
        checkPending_ = (checkPending_ || reconnected) && entry_.identityAt.has_value();
        if (!checkPending_) {
            return Error::Success;
        }
        std::array<std::uint16_t, kIdentityCheckRegisters> now{};
        const Request request{Function::ReadInputRegisters, *entry_.identityAt,
                              kIdentityCheckRegisters};
        if (const Error failed = link_.Send(deadline, request, now, {}, false, reason);
            failed != Error::Success) {
            return failed;
        }
        checkPending_ = false;
        if (now == identityCheck_) {
            return Error::Success;
        }
        std::string why;
        const std::optional<IdentityHeader> header = DecodeIdentityHeader(now, why);
        changed_ = L"the target's project changed since the resource was opened (" +
                   ChangeText(header) + L"); close and open the resource again";
        if (header) {
            checksums_ = header->checksums;
        }
        reason = changed_;
        return Error::TypeMismatch;
    }

    // "CODE 0x9E3779B9 → 0x12345678": the first checksum that changed.
    std::wstring ChangeText(const std::optional<IdentityHeader>& header) const {
        if (!header) {
            return L"CODE " + Hex(checksums_.code) + L" \x2192 no identity block";
        }
        const std::pair<const wchar_t*, std::uint32_t Checksums::*> sums[] = {
            {L"CODE", &Checksums::code},
            {L"CONFIGURATION", &Checksums::configuration},
            {L"SOURCES", &Checksums::sources},
            {L"SYMBOLS", &Checksums::symbols}};
        for (const auto& [label, which] : sums) {
            if (checksums_.*which != header->checksums.*which) {
                return std::wstring(label) + L" " + Hex(checksums_.*which) + L" \x2192 " +
                       Hex(header->checksums.*which);
            }
        }
        return L"CODE " + Hex(checksums_.code) + L" \x2192 " + Hex(header->checksums.code) +
               L", the layout changed";
    }

    // Reads and checks the identity header and directory at open, each request by `step()`.
    template <typename Step>
    Error ReadIdentity(const Step& step, std::wstring& reason) {
        const std::uint16_t at = *entry_.identityAt;
        const std::wstring where =
            L"the identity block at IR " + std::to_wstring(at) + L" of " + text::Widen(peer_);
        if (std::uint32_t{at} + kIdentityHeaderRegisters > 65536) {
            reason = where + L" would run past IR 65535";
            return Error::TargetUnavailable;
        }
        std::vector<std::uint16_t> header(kIdentityHeaderRegisters);
        if (const Error failed = ReadInput(step, at, header, where, reason);
            failed != Error::Success) {
            return failed;
        }
        std::string why;
        const std::optional<IdentityHeader> decoded = DecodeIdentityHeader(header, why);
        if (!decoded) {
            reason = L"the registers at IR " + std::to_wstring(at) + L" of " + text::Widen(peer_) +
                     L" hold no valid identity block (" + text::Widen(why) +
                     L"); set identity = none for a device without one";
            return Error::TargetUnavailable;
        }
        std::vector<Variable> directory;
        if (decoded->entries > 0) {
            const std::uint32_t start = std::uint32_t{at} + decoded->headerLength;
            if (start + decoded->directoryLength > 65536) {
                reason = where + L" has a directory that runs past IR 65535";
                return Error::TargetUnavailable;
            }
            std::vector<std::uint16_t> registers(decoded->directoryLength);
            if (const Error failed = ReadInput(step, start, registers, where, reason);
                failed != Error::Success) {
                return failed;
            }
            std::optional<std::vector<VariableDecl>> decls =
                DecodeIdentityDirectory(registers, decoded->entries, why);
            if (!decls) {
                reason = where + L" has a directory that is not valid: " + text::Widen(why);
                return Error::TargetUnavailable;
            }
            for (VariableDecl& decl : *decls) {
                const std::uint32_t width =
                    decl.location ? ElementWidth(decl.type, decl.location->area) : 0;
                if (width == 0) {
                    reason = where + L" lists " + text::Widen(decl.name) +
                             L" without a location its type can have";
                    return Error::TargetUnavailable;
                }
                directory.push_back({std::move(decl), width});
            }
        }
        std::copy_n(header.begin(), kIdentityCheckRegisters, identityCheck_.begin());
        checksums_ = decoded->checksums;
        name_ = decoded->projectName;
        directory_ = std::move(directory);
        directoryIndex_ = IndexOf(directory_);
        useDirectory_ = decoded->entries > 0;
        return Error::Success;
    }

    // Reads input registers from `start` on into `out`, in requests of at most 125.
    template <typename Step>
    Error ReadInput(const Step& step, std::uint32_t start, std::span<std::uint16_t> out,
                    const std::wstring& where, std::wstring& reason) {
        for (std::size_t done = 0; done < out.size();) {
            const auto count = static_cast<std::uint16_t>(
                std::min<std::size_t>(kMaxReadRegisters, out.size() - done));
            const Request request{Function::ReadInputRegisters,
                                  static_cast<std::uint16_t>(start + done), count};
            if (const Error failed =
                    link_.Send(step(), request, out.subspan(done, count), {}, false, reason);
                failed != Error::Success) {
                reason = L"reading " + where + L": " + reason;
                return failed;
            }
            done += count;
        }
        return Error::Success;
    }

    ResourceEntry entry_;
    std::string peer_;
    Link link_;
    std::string name_;
    Checksums checksums_;
    // The first registers of the identity block as read at open: a reconnect compares them.
    std::array<std::uint16_t, kIdentityCheckRegisters> identityCheck_{};
    // Set by a reconnect until the identity block's first registers have been read again.
    bool checkPending_ = false;
    bool useDirectory_ = false;
    std::vector<Variable> directory_;     // from the identity block
    std::vector<Variable> attached_;      // from the symbols' AT clauses
    NameIndex directoryIndex_;            // of directory_
    NameIndex attachedIndex_;             // of attached_
    std::vector<std::string> unlocated_;  // the symbols' names without AT clause
    // Set once a reconnect found another project on the device; every access then fails.
    std::wstring changed_;
    // Scratch space reused from call to call.
    std::vector<std::uint16_t> registers_;
    std::vector<std::uint8_t> bits_;
    std::vector<Value> values_;
};

}  // namespace

std::unique_ptr<Target> MakeModbusTarget(const ResourceEntry& entry, Clock clock,
                                         std::unique_ptr<Transport> transport) {
    if (!transport) {
        return nullptr;
    }
    return std::make_unique<ModbusTarget>(entry, std::move(clock), std::move(transport));
}

}  // namespace modbus

std::unique_ptr<Target> MakeModbusTarget(const ResourceEntry& entry, Clock clock,
                                         const modbus::EngineHooks& hooks) {
    return modbus::MakeModbusTarget(entry, std::move(clock), modbus::MakeTransport(entry, hooks));
}

}  // namespace zal::access
