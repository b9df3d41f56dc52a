#include "runner/registry_fast_decode.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace kel::runner {

namespace {

using Json = nlohmann::json;

// Event handler for the parser: fills the registry as the events arrive and gives up
// (returns false) at the first event outside the shape it knows. Duplicate keys behave as
// in the general decoder: the last one wins, a null resets the field.
class RegistryEvents : public nlohmann::json_sax<Json> {
public:
    Registry& registry() { return registry_; }

    bool null() override {
        if (Skipping()) return true;
        switch (where_) {
            case Where::TopValue:
                if (key_ == "version") registry_.version = 0;
                if (key_ == "instances") registry_.instances.clear();
                where_ = Where::Top;
                return true;
            case Where::EntryValue: return EntryNull();
            case Where::ConfigValue:
                (*entry_.config)[key_].clear();
                where_ = Where::Config;
                return true;
            default: return false;
        }
    }
    bool boolean(bool) override { return SkipScalar(); }
    bool number_float(number_float_t, const string_t&) override { return SkipScalar(); }
    bool binary(binary_t&) override { return false; }
    bool number_unsigned(number_unsigned_t value) override {
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return SkipScalar();
        return number_integer(static_cast<number_integer_t>(value));
    }
    bool number_integer(number_integer_t value) override {
        if (Skipping()) return true;
        if (where_ == Where::TopValue && key_ == "version") {
            registry_.version = value;
            where_ = Where::Top;
            return true;
        }
        if (where_ == Where::EntryValue && key_ == "pid") {
            entry_.pid = value;
            where_ = Where::Entry;
            return true;
        }
        return SkipScalar();
    }
    bool string(string_t& value) override {
        if (Skipping()) return true;
        if (where_ == Where::EntryValue) return EntryString(value);
        if (where_ == Where::ConfigValue) {
            (*entry_.config)[key_] = std::move(value);
            where_ = Where::Config;
            return true;
        }
        return SkipScalar();
    }
    bool key(string_t& name) override {
        if (Skipping()) return true;
        switch (where_) {
            case Where::Top: where_ = Where::TopValue; break;
            case Where::Entry: where_ = Where::EntryValue; break;
            case Where::Config: where_ = Where::ConfigValue; break;
            default: return false;
        }
        key_ = std::move(name);
        return true;
    }
    bool start_object(std::size_t) override {
        if (Skipping()) return ++skipDepth_, true;
        switch (where_) {
            case Where::Start: where_ = Where::Top; return true;
            case Where::Instances:
                entry_ = RegistryEntry{};
                where_ = Where::Entry;
                return true;
            case Where::EntryValue:
                if (key_ == "config") {
                    entry_.config.emplace();
                    where_ = Where::Config;
                    return true;
                }
                if (IsEntryField(key_)) return false;
                return StartSkipping(Where::Entry);
            case Where::TopValue:
                if (key_ == "version" || key_ == "instances") return false;
                return StartSkipping(Where::Top);
            default: return false;
        }
    }
    bool start_array(std::size_t) override {
        if (Skipping()) return ++skipDepth_, true;
        if (where_ == Where::TopValue && key_ == "instances") {
            registry_.instances.clear();
            where_ = Where::Instances;
            return true;
        }
        if (where_ == Where::TopValue && key_ != "version") return StartSkipping(Where::Top);
        if (where_ == Where::EntryValue && !IsEntryField(key_)) return StartSkipping(Where::Entry);
        return false;
    }
    bool end_object() override {
        if (Skipping()) return EndSkipped();
        switch (where_) {
            case Where::Top: where_ = Where::Done; return true;
            case Where::Entry:
                registry_.instances.push_back(std::move(entry_));
                where_ = Where::Instances;
                return true;
            case Where::Config: where_ = Where::Entry; return true;
            default: return false;
        }
    }
    bool end_array() override {
        if (Skipping()) return EndSkipped();
        if (where_ != Where::Instances) return false;
        where_ = Where::Top;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Where { Start, Top, TopValue, Instances, Entry, EntryValue, Config, ConfigValue, Done };

    static bool IsEntryField(std::string_view key) {
        for (std::string_view field : {"instance_id", "plugin", "os", "version", "binary_path", "config", "state",
                                       "pid", "installed_at", "updated_at"}) {
            if (key == field) return true;
        }
        return false;
    }

    std::string* EntryStringField() {
        if (key_ == "instance_id") return &entry_.instanceId;
        if (key_ == "plugin") return &entry_.plugin;
        if (key_ == "os") return &entry_.os;
        if (key_ == "version") return &entry_.version;
        if (key_ == "binary_path") return &entry_.binaryPath;
        if (key_ == "state") return &entry_.state;
        return nullptr;
    }

    WallTime* EntryTimeField() {
        if (key_ == "installed_at") return &entry_.installedAt;
        if (key_ == "updated_at") return &entry_.updatedAt;
        return nullptr;
    }

    bool EntryString(std::string& value) {
        if (std::string* field = EntryStringField()) {
            *field = std::move(value);
        } else if (WallTime* time = EntryTimeField()) {
            const auto parsed = ParseRFC3339(value);
            if (!parsed) return false;
            *time = *parsed;
        } else if (IsEntryField(key_)) {
            return false;
        }
        where_ = Where::Entry;
        return true;
    }

    bool EntryNull() {
        if (std::string* field = EntryStringField()) {
            field->clear();
        } else if (WallTime* time = EntryTimeField()) {
            *time = WallTime{};
        } else if (key_ == "pid") {
            entry_.pid = 0;
        } else if (key_ == "config") {
            entry_.config.reset();
        }
        where_ = Where::Entry;
        return true;
    }

    // A scalar is taken only as the value of a key nobody reads; anywhere else it is a
    // kind the fast path leaves to the general rules.
    bool SkipScalar() {
        if (Skipping()) return true;
        if (where_ == Where::TopValue && key_ != "version" && key_ != "instances") {
            where_ = Where::Top;
            return true;
        }
        if (where_ == Where::EntryValue && !IsEntryField(key_)) {
            where_ = Where::Entry;
            return true;
        }
        return false;
    }

    bool Skipping() const { return skipDepth_ > 0; }
    bool StartSkipping(Where resume) {
        skipDepth_ = 1;
        resumeAt_ = resume;
        return true;
    }
    bool EndSkipped() {
        if (--skipDepth_ == 0) where_ = resumeAt_;
        return true;
    }

    Registry registry_{.version = 0, .instances = {}};
    RegistryEntry entry_;
    std::string key_;
    Where where_ = Where::Start;
    Where resumeAt_ = Where::Top;
    int skipDepth_ = 0;
};

}  // namespace

namespace {

// How many entries the text holds at most, so their vector is allocated once: moving
// thousands of entries at every doubling cost a sixth of the decode.
std::size_t EntriesAtMost(std::string_view text) {
    constexpr std::string_view kField = "\"instance_id\"";
    std::size_t count = 0;
    for (std::size_t at = text.find(kField); at != std::string_view::npos; at = text.find(kField, at + kField.size())) {
        ++count;
    }
    return count;
}

}  // namespace

std::optional<Registry> DecodeRegistryFastPath(std::string_view text) {
    RegistryEvents events;
    events.registry().instances.reserve(EntriesAtMost(text));
    if (!Json::sax_parse(text.begin(), text.end(), &events, Json::input_format_t::json, true)) return std::nullopt;
    return std::move(events.registry());
}

}  // namespace kel::runner
