#pragma once
// Opcodes and opcode lists. A list is spooled in the DNG opcode-list form,
// always big-endian: the opcode count, then per opcode its id, minimum DNG
// version, flags, data length and data.
#include <cstdint>
#include <memory>
#include <vector>

class dng_host;
class dng_stream;

class dng_opcode {
public:
    enum : uint32_t { flag_optional = 1, flag_skip_if_preview = 2 };

    dng_opcode(uint32_t id, uint32_t min_version, uint32_t flags)
        : id_(id), min_version_(min_version), flags_(flags) { }
    virtual ~dng_opcode() = default;

    uint32_t id() const { return id_; }
    uint32_t min_version() const { return min_version_; }
    uint32_t flags() const { return flags_; }
    bool optional() const { return (flags_ & flag_optional) != 0; }

    // Puts the opcode's parameter bytes (big-endian stream).
    virtual void put_data(dng_stream& stream) const = 0;

private:
    uint32_t id_;
    uint32_t min_version_;
    uint32_t flags_;
};

class dng_opcode_list {
public:
    bool is_empty() const { return list_.empty(); }
    uint32_t count() const { return static_cast<uint32_t>(list_.size()); }
    const dng_opcode& entry(uint32_t i) const { return *list_.at(i); }
    void append(std::unique_ptr<dng_opcode> opcode) { list_.push_back(std::move(opcode)); }
    void clear() { list_.clear(); }

    // Marks the list to be applied always, even by readers that would skip
    // optional opcodes.
    bool always_apply() const { return always_apply_; }
    void set_always_apply() { always_apply_ = true; }

    // The largest minimum version of the opcodes (optional ones only when
    // asked); 0 for an empty list.
    uint32_t min_version(bool include_optional) const;

    // The list in its file form; empty when the list is empty.
    std::vector<uint8_t> spool(dng_host& host) const;

private:
    std::vector<std::unique_ptr<dng_opcode>> list_;
    bool always_apply_ = false;
};
