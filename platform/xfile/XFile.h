// X files (text "txt " and binary "bin ", 32- or 64-bit floats) read into templates and data objects.
// Every count, length and nesting depth is checked against the data: a broken file is an error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/types.h"

namespace plat::xfile {

// One data value. Numbers keep whether the file wrote them as integers.
struct Value {
    enum class Kind : uint8_t { Integer, Float, String };
    Kind kind = Kind::Integer;
    double number = 0;    // Integer and Float
    uint32_t string = 0;  // String: index into DataObject::strings
};

struct DataObject;

// A child of a data object: a nested object, or a reference to a named object ("{ Name }").
struct Child {
    std::unique_ptr<DataObject> object;  // null for a reference
    std::string referenceName;
    bool hasReferenceGuid = false;
    GUID referenceGuid{};
    bool IsReference() const { return !object; }
};

struct DataObject {
    std::string type;  // the template's name ("Mesh", "Frame", ...)
    std::string name;  // may be empty
    bool hasGuid = false;
    GUID guid{};
    std::vector<Value> values;  // the members' data in file order, arrays flattened
    std::vector<std::string> strings;
    std::vector<Child> children;  // nested objects and references in file order

    const std::string& String(const Value& v) const { return strings[v.string]; }
};

struct TemplateMember {
    std::string type;               // a primitive ("DWORD", "FLOAT", "STRING", ...) or a template name
    std::string name;               // may be empty
    std::vector<std::string> dims;  // array dimensions: numbers or names of earlier members; empty when not an array
};

struct Template {
    enum class Openness { Closed, Open, Restricted };
    std::string name;
    GUID guid{};
    std::vector<TemplateMember> members;
    Openness openness = Openness::Closed;
    std::vector<std::string> restrictions;  // for Restricted: the allowed child templates
};

struct Document {
    bool binary = false;
    int floatBits = 32;
    std::vector<Template> templates;
    std::vector<std::unique_ptr<DataObject>> objects;  // top-level data objects in file order

    // The first object (top-level or nested, depth first) with this name; null when none.
    const DataObject* FindObject(std::string_view name) const;
    // The reference's target: by name, else by GUID; null when it names nothing.
    const DataObject* Resolve(const Child& reference) const;
    const Template* FindTemplate(std::string_view name) const;

    // Named objects, first occurrence in file order; filled by the parser.
    std::unordered_map<std::string, const DataObject*> byName;
};

// Deeper nesting of objects is refused.
constexpr int kMaxDepth = 64;

bool ParseMemory(const void* data, size_t size, Document* out, std::string* error);
bool ParseFile(const std::string& path, Document* out, std::string* error);

}  // namespace plat::xfile
