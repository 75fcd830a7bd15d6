/*
 * Reads an X file, text or binary, into a Document of templates and data objects. ParseFile loads
 * the bytes and hands them to ParseMemory, which checks the 16-byte header and then runs a Parser
 * over the rest. The Parser pulls tokens one at a time from a Lexer that hides the difference
 * between the two encodings, so there is a single grammar for both. After a successful parse the
 * object names are indexed, and the lookup methods of Document work on that index and on the
 * object tree. Errors travel back as a false result plus a message.
 */
#include "platform/xfile/XFile.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plat::xfile {
namespace {

enum class Tok : uint8_t {
    End,
    Name,
    String,
    Integer,
    Float,
    Guid,
    OBrace,
    CBrace,
    OParen,
    CParen,
    OBracket,
    CBracket,
    OAngle,
    CAngle,
    Dot,
    Comma,
    Semicolon,
};

// The Lexer sets kind and the field that belongs to it and leaves the others as they were, so a
// field may be stale unless kind says it applies.
struct Token {
    Tok kind = Tok::End;
    // A double holds every 32-bit integer of the binary form exactly; text integers are exact up
    // to 2^53.
    double number = 0;
    std::string text;  // Name and String
    GUID guid{};
};

bool IsSeparator(Tok t) {
    return t == Tok::Comma || t == Tok::Semicolon;
}

// Turns text or binary bodies into one token stream, with numbers of binary lists handed out one by one.
class Lexer {
public:
    Lexer(const uint8_t* d, size_t n, bool binary, int floatBits)
        : d_(d), n_(n), binary_(binary), floatBits_(floatBits) {}

    // Fills t; false with error_ set on malformed input. End at the end of the data.
    bool Next(Token* t) {
        // A binary list is one token in the data but many to the Parser. Its remaining values must
        // be handed out first, because pos_ stands on raw list data and not on a token code.
        if (listLeft_ > 0) return NextListValue(t);
        return binary_ ? NextBinary(t) : NextText(t);
    }
    const std::string& error() const { return error_; }
    // Counted from the start of the body given to the constructor, just past the token last read.
    size_t offset() const { return pos_; }

private:
    // The message takes its position from pos_, so a caller that has already read past the bad
    // input moves pos_ back first.
    bool Err(const std::string& why) {
        error_ = why + " at byte " + std::to_string(pos_);
        return false;
    }

    bool NextText(Token* t) {
        // Blanks and comments can alternate, so skipping starts over after each comment until real
        // input or the end is reached.
        for (;;) {
            while (pos_ < n_ && (d_[pos_] == ' ' || d_[pos_] == '\t' || d_[pos_] == '\r' || d_[pos_] == '\n')) ++pos_;
            // Running out of data between tokens is a normal End, and further calls return End
            // again.
            if (pos_ >= n_) {
                t->kind = Tok::End;
                return true;
            }
            const char c = char(d_[pos_]);
            if (c == '#' || (c == '/' && pos_ + 1 < n_ && d_[pos_ + 1] == '/')) {
                while (pos_ < n_ && d_[pos_] != '\n') ++pos_;
                continue;
            }
            break;
        }
        const char c = char(d_[pos_]);
        switch (c) {
            case '{':
                return Punct(t, Tok::OBrace);
            case '}':
                return Punct(t, Tok::CBrace);
            case '(':
                return Punct(t, Tok::OParen);
            case ')':
                return Punct(t, Tok::CParen);
            case '[':
                return Punct(t, Tok::OBracket);
            case ']':
                return Punct(t, Tok::CBracket);
            case '>':
                return Punct(t, Tok::CAngle);
            case ',':
                return Punct(t, Tok::Comma);
            case ';':
                return Punct(t, Tok::Semicolon);
            default:
                break;
        }
        if (c == '<') return TextGuid(t);
        if (c == '"') {
            // There are no escapes: a backslash is an ordinary character, and the string runs to
            // the next quote, across line ends if need be.
            const size_t start = ++pos_;
            while (pos_ < n_ && d_[pos_] != '"') ++pos_;
            if (pos_ >= n_) return Err("unterminated string");
            t->kind = Tok::String;
            t->text.assign(reinterpret_cast<const char*>(d_ + start), pos_ - start);
            ++pos_;
            return true;
        }
        // The dot is decided before numbers: ".5" is a number, while "[...]" gives three Dot
        // tokens because no digit follows any of them.
        if (c == '.' && !(pos_ + 1 < n_ && IsDigit(d_[pos_ + 1]))) return Punct(t, Tok::Dot);
        if (IsDigit(uint8_t(c)) || c == '-' || c == '+' || c == '.') return TextNumber(t);
        if (IsNameStart(uint8_t(c))) {
            const size_t start = pos_;
            while (pos_ < n_ && IsNameChar(d_[pos_])) ++pos_;
            t->kind = Tok::Name;
            t->text.assign(reinterpret_cast<const char*>(d_ + start), pos_ - start);
            return true;
        }
        return Err(std::string("unexpected character '") + c + "'");
    }

    static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
    // Bytes from 0x80 up count as letters, so names in a non-ASCII encoding pass through
    // unchanged. The parameter is unsigned because that comparison would fail with a signed char.
    static bool IsNameStart(uint8_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    }
    // Past its first character a name may hold digits, '-' and '.', so "Box-01.a" is one token and
    // not a name, a number and a dot.
    static bool IsNameChar(uint8_t c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

    bool Punct(Token* t, Tok k) {
        ++pos_;
        t->kind = k;
        return true;
    }

    // Finds the extent of the number by hand, which also settles integer or float, then has
    // from_chars convert exactly that range. "5" is an Integer; "5.0" and "5e0" are Floats.
    bool TextNumber(Token* t) {
        const size_t start = pos_;
        if (d_[pos_] == '-' || d_[pos_] == '+') ++pos_;
        bool isFloat = false;
        while (pos_ < n_ && IsDigit(d_[pos_])) ++pos_;
        if (pos_ < n_ && d_[pos_] == '.') {
            isFloat = true;
            ++pos_;
            while (pos_ < n_ && IsDigit(d_[pos_])) ++pos_;
        }
        if (pos_ < n_ && (d_[pos_] == 'e' || d_[pos_] == 'E')) {
            isFloat = true;
            ++pos_;
            if (pos_ < n_ && (d_[pos_] == '-' || d_[pos_] == '+')) ++pos_;
            while (pos_ < n_ && IsDigit(d_[pos_])) ++pos_;
        }
        const char* b = reinterpret_cast<const char*>(d_ + start);
        const char* e = reinterpret_cast<const char*>(d_ + pos_);
        // from_chars accepts a leading minus but no plus.
        if (*b == '+') ++b;
        double v = 0;
        const auto r = std::from_chars(b, e, v);
        // The whole range must convert. "1e" stops after the 1, a lone "-" has no digits and
        // "1e999" is out of range; all three are malformed. from_chars ignores the locale, so the
        // decimal point is a dot everywhere.
        if (r.ec != std::errc() || r.ptr != e) {
            pos_ = start;
            return Err("malformed number");
        }
        t->kind = isFloat ? Tok::Float : Tok::Integer;
        t->number = v;
        return true;
    }

    static int Hex(uint8_t c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // <XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX>; a lone '<' is an angle bracket.
    bool TextGuid(Token* t) {
        static const int kGroups[5] = {8, 4, 4, 4, 12};
        // Works on a local position, so that when the text turns out not to be a GUID, pos_ is
        // still on the '<' and Punct can consume just that character.
        size_t p = pos_ + 1;
        while (p < n_ && (d_[p] == ' ' || d_[p] == '\t')) ++p;
        uint8_t nib[32];
        int k = 0;
        for (int g = 0; g < 5; ++g) {
            if (g > 0) {
                if (p >= n_ || d_[p] != '-') return Punct(t, Tok::OAngle);
                ++p;
            }
            for (int i = 0; i < kGroups[g]; ++i, ++p) {
                if (p >= n_ || Hex(d_[p]) < 0) return Punct(t, Tok::OAngle);
                nib[k++] = uint8_t(Hex(d_[p]));
            }
        }
        while (p < n_ && (d_[p] == ' ' || d_[p] == '\t')) ++p;
        // After all 32 digits with their dashes this can no longer be a plain angle bracket, so a
        // missing '>' is an error.
        if (p >= n_ || d_[p] != '>') return Err("malformed GUID");
        pos_ = p + 1;
        // Joins two hex digits, high one first: digits 1 and 2 give 0x12. The first three GUID
        // fields are then built from the written order, so "12345678" becomes Data1 = 0x12345678
        // on any byte order.
        auto byteAt = [&](int i) { return uint8_t(nib[2 * i] << 4 | nib[2 * i + 1]); };
        t->kind = Tok::Guid;
        t->guid.Data1 = uint32_t(byteAt(0)) << 24 | uint32_t(byteAt(1)) << 16 | uint32_t(byteAt(2)) << 8 | byteAt(3);
        t->guid.Data2 = uint16_t(byteAt(4) << 8 | byteAt(5));
        t->guid.Data3 = uint16_t(byteAt(6) << 8 | byteAt(7));
        for (int i = 0; i < 8; ++i) t->guid.Data4[i] = byteAt(8 + i);
        return true;
    }

    // pos_ never exceeds n_, so the subtraction cannot wrap, whereas pos_ + bytes could. U16 and
    // U32 do no check of their own and rely on a Need before them.
    bool Need(size_t bytes) { return n_ - pos_ >= bytes; }
    uint16_t U16() {
        const uint16_t v = uint16_t(d_[pos_] | d_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    // memcpy because the value may sit at any address, aligned or not.
    uint32_t U32() {
        uint32_t v;
        std::memcpy(&v, d_ + pos_, 4);
        pos_ += 4;
        return v;
    }

    // Each binary token starts with a 16-bit code; names, strings, numbers, GUIDs and lists carry
    // data after it. The result uses the same kinds as the text form.
    bool NextBinary(Token* t) {
        if (pos_ >= n_) {
            t->kind = Tok::End;
            return true;
        }
        if (!Need(2)) return Err("truncated token");
        const uint16_t code = U16();
        switch (code) {
            case 1:    // name
            case 2: {  // string
                if (!Need(4)) return Err("truncated name");
                const uint32_t len = U32();
                if (!Need(len)) return Err("name or string runs past the end");
                t->kind = code == 1 ? Tok::Name : Tok::String;
                t->text.assign(reinterpret_cast<const char*>(d_ + pos_), len);
                pos_ += len;
                if (code == 2) {  // a string carries its terminating separator
                    if (!Need(2)) return Err("truncated string");
                    // The separator code, 19 for a comma or 20 for a semicolon, is consumed here
                    // as part of the string and does not reach the Parser as a token.
                    const uint16_t term = U16();
                    if (term != 19 && term != 20) return Err("string without its separator");
                }
                return true;
            }
            case 3:
                if (!Need(4)) return Err("truncated integer");
                t->kind = Tok::Integer;
                t->number = U32();
                return true;
            case 5:
                // One check covers the fields below: 4 + 2 + 2 + 8 bytes.
                if (!Need(16)) return Err("truncated GUID");
                t->kind = Tok::Guid;
                t->guid.Data1 = U32();
                t->guid.Data2 = U16();
                t->guid.Data3 = U16();
                std::memcpy(t->guid.Data4, d_ + pos_, 8);
                pos_ += 8;
                return true;
            case 6:    // integer list
            case 7: {  // float list
                if (!Need(4)) return Err("truncated list");
                const uint32_t count = U32();
                listElem_ = code == 6 ? 4 : size_t(floatBits_ / 8);
                // Checks the whole list at once, which is why NextListValue reads without checks.
                // The product needs 64 bits: 0x20000001 doubles take 0x100000008 bytes, which
                // would wrap to 8 in 32 bits. listLeft_ is set after this, so a rejected list
                // leaves none pending.
                if (uint64_t(count) * listElem_ > n_ - pos_) return Err("list runs past the end");
                listFloat_ = code == 7;
                listLeft_ = count;
                if (count == 0) return Next(t);
                return NextListValue(t);
            }
            case 10:
                t->kind = Tok::OBrace;
                return true;
            case 11:
                t->kind = Tok::CBrace;
                return true;
            case 12:
                t->kind = Tok::OParen;
                return true;
            case 13:
                t->kind = Tok::CParen;
                return true;
            case 14:
                t->kind = Tok::OBracket;
                return true;
            case 15:
                t->kind = Tok::CBracket;
                return true;
            case 16:
                t->kind = Tok::OAngle;
                return true;
            case 17:
                t->kind = Tok::CAngle;
                return true;
            case 18:
                t->kind = Tok::Dot;
                return true;
            case 19:
                t->kind = Tok::Comma;
                return true;
            case 20:
                t->kind = Tok::Semicolon;
                return true;
            default:
                break;
        }
        // Keywords with a code of their own become Names with the spelling of the text form, so
        // the Parser can compare text such as "template" or "array" for both encodings.
        static const struct {
            uint16_t code;
            const char* word;
        } kWords[] = {{31, "template"}, {40, "WORD"},    {41, "DWORD"},   {42, "FLOAT"},  {43, "DOUBLE"},
                      {44, "CHAR"},     {45, "UCHAR"},   {46, "SWORD"},   {47, "SDWORD"}, {48, "VOID"},
                      {49, "STRING"},   {50, "UNICODE"}, {51, "CSTRING"}, {52, "array"}};
        for (const auto& w : kWords) {
            if (w.code == code) {
                t->kind = Tok::Name;
                t->text = w.word;
                return true;
            }
        }
        // Back to the code itself, so the error names where the unknown token starts.
        pos_ -= 2;
        return Err("unknown binary token " + std::to_string(code));
    }

    // Needs listLeft_ above zero and a list whose size NextBinary has checked. Floats of either
    // width end up as a double in the token.
    bool NextListValue(Token* t) {
        --listLeft_;
        if (!listFloat_) {
            t->kind = Tok::Integer;
            t->number = U32();
        } else if (listElem_ == 4) {
            float f;
            std::memcpy(&f, d_ + pos_, 4);
            pos_ += 4;
            t->kind = Tok::Float;
            t->number = f;
        } else {
            double f;
            std::memcpy(&f, d_ + pos_, 8);
            pos_ += 8;
            t->kind = Tok::Float;
            t->number = f;
        }
        return true;
    }

    // Not owned: the buffer must outlive the Lexer. Token text is copied out of it.
    const uint8_t* d_;
    size_t n_;
    bool binary_;
    int floatBits_;
    size_t pos_ = 0;
    uint32_t listLeft_ = 0;
    size_t listElem_ = 4;
    bool listFloat_ = false;
    std::string error_;
};

// Recursive descent with one token of lookahead in tok_. Each parse method starts with tok_ on the
// first token of its construct and, on success, leaves it on the first token after it. On failure
// the Document may be partly filled, so the caller must discard it.
class Parser {
public:
    Parser(Lexer& lex, Document* doc) : lex_(lex), doc_(doc) {}

    bool Run() {
        if (!Advance()) return false;
        while (tok_.kind != Tok::End) {
            // Stray separators between top-level items are harmless and skipped.
            if (IsSeparator(tok_.kind)) {
                if (!Advance()) return false;
                continue;
            }
            if (tok_.kind != Tok::Name) return Err("expected a template or a data object");
            if (tok_.text == "template") {
                if (!ParseTemplate()) return false;
            } else {
                auto obj = std::make_unique<DataObject>();
                if (!ParseObject(obj.get(), 1)) return false;
                doc_->objects.push_back(std::move(obj));
            }
        }
        return true;
    }
    const std::string& error() const { return error_; }

private:
    bool Err(const std::string& why) {
        // "Near", because the Lexer has already moved past the token being complained about. A
        // message that is already set is kept, so the innermost cause survives.
        if (error_.empty()) error_ = why + " near byte " + std::to_string(lex_.offset());
        return false;
    }
    bool Advance() {
        if (!lex_.Next(&tok_)) {
            // The Lexer's message already contains its position.
            error_ = lex_.error();
            return false;
        }
        return true;
    }
    bool Expect(Tok k, const char* what) {
        if (tok_.kind != k) return Err(std::string("expected ") + what);
        return Advance();
    }

    bool ParseTemplate() {
        if (!Advance()) return false;  // "template"
        Template tpl;
        if (tok_.kind != Tok::Name) return Err("template without a name");
        tpl.name = tok_.text;
        if (!Advance() || !Expect(Tok::OBrace, "'{' after the template name")) return false;
        // The GUID is optional; without one, tpl.guid keeps its initial value.
        if (tok_.kind == Tok::Guid) {
            tpl.guid = tok_.guid;
            if (!Advance()) return false;
        }
        while (tok_.kind != Tok::CBrace) {
            if (tok_.kind == Tok::End) return Err("template '" + tpl.name + "' is not closed");
            if (IsSeparator(tok_.kind)) {
                if (!Advance()) return false;
                continue;
            }
            if (tok_.kind == Tok::OBracket) {
                if (!ParseRestriction(&tpl)) return false;
                continue;
            }
            if (tok_.kind != Tok::Name) return Err("malformed member of template '" + tpl.name + "'");
            TemplateMember m;
            // "array" is a prefix, not a type: "array FLOAT m[4][3];" gives type FLOAT, name m and
            // dims "4" and "3". The closing semicolon is skipped as a separator on the next round.
            const bool isArray = tok_.text == "array";
            if (isArray && !Advance()) return false;
            if (tok_.kind != Tok::Name) return Err("member without a type in template '" + tpl.name + "'");
            m.type = tok_.text;
            if (!Advance()) return false;
            if (tok_.kind == Tok::Name) {
                m.name = tok_.text;
                if (!Advance()) return false;
            }
            while (isArray && tok_.kind == Tok::OBracket) {
                if (!Advance()) return false;
                if (tok_.kind == Tok::Integer) {
                    // Sizes are kept as text because one may also be the name of another member,
                    // as in "v[count]". The cast gives "4" and not "4.000000".
                    m.dims.push_back(std::to_string(uint64_t(tok_.number)));
                } else if (tok_.kind == Tok::Name) {
                    m.dims.push_back(tok_.text);
                } else {
                    return Err("malformed array size in template '" + tpl.name + "'");
                }
                if (!Advance() || !Expect(Tok::CBracket, "']'")) return false;
            }
            if (isArray && m.dims.empty()) return Err("array without a size in template '" + tpl.name + "'");
            tpl.members.push_back(std::move(m));
        }
        if (!Advance()) return false;
        doc_->templates.push_back(std::move(tpl));
        return true;
    }

    // Handles "[...]", which leaves the template open, and a list of names, which restricts it.
    // GUIDs after the names are accepted but not stored.
    bool ParseRestriction(Template* tpl) {
        if (!Advance()) return false;  // '['
        int dots = 0;
        while (tok_.kind != Tok::CBracket) {
            if (tok_.kind == Tok::End) return Err("unclosed restriction in template '" + tpl->name + "'");
            if (tok_.kind == Tok::Dot) {
                ++dots;
            } else if (tok_.kind == Tok::Name) {
                tpl->restrictions.push_back(tok_.text);
            } else if (tok_.kind != Tok::Guid && tok_.kind != Tok::Comma) {
                return Err("malformed restriction in template '" + tpl->name + "'");
            }
            if (!Advance()) return false;
        }
        // A single dot is enough for Open; brackets without dots, even empty ones, give
        // Restricted.
        tpl->openness = dots > 0 ? Template::Openness::Open : Template::Openness::Restricted;
        return Advance();
    }

    // At the object's type name.
    bool ParseObject(DataObject* obj, int depth) {
        // Nesting is recursion here, so the limit keeps a deeply nested file from exhausting the
        // stack. Top-level objects have depth 1.
        if (depth > kMaxDepth) return Err("objects nested too deeply");
        obj->type = tok_.text;
        if (!Advance()) return false;
        if (tok_.kind == Tok::Name) {
            obj->name = tok_.text;
            if (!Advance()) return false;
        }
        if (!Expect(Tok::OBrace, "'{' to open a data object")) return false;
        // A GUID is accepted only directly after the brace; further on it is an unexpected token.
        if (tok_.kind == Tok::Guid) {
            obj->hasGuid = true;
            obj->guid = tok_.guid;
            if (!Advance()) return false;
        }
        for (;;) {
            switch (tok_.kind) {
                case Tok::End:
                    return Err("data object '" + obj->type + "' is not closed");
                case Tok::CBrace:
                    return Advance();
                case Tok::Comma:
                // Separators are dropped, so values is a flat list: "3;0,1,2;" gives four values,
                // and their grouping has to come from knowing the type. Values and children go to
                // separate lists, which loses their order relative to each other.
                case Tok::Semicolon:
                    if (!Advance()) return false;
                    break;
                case Tok::Integer:
                case Tok::Float: {
                    Value v;
                    v.kind = tok_.kind == Tok::Integer ? Value::Kind::Integer : Value::Kind::Float;
                    v.number = tok_.number;
                    obj->values.push_back(v);
                    if (!Advance()) return false;
                    break;
                }
                case Tok::String: {
                    Value v;
                    v.kind = Value::Kind::String;
                    // The index is taken before the push, so the first string gets 0.
                    v.string = uint32_t(obj->strings.size());
                    obj->strings.push_back(std::move(tok_.text));
                    obj->values.push_back(v);
                    if (!Advance()) return false;
                    break;
                }
                case Tok::OBrace: {
                    if (!Advance()) return false;
                    // A brace inside an object opens a reference by name, by GUID or by both, in
                    // that order. Its object pointer stays null, which is how Resolve tells it
                    // from an embedded child.
                    Child ref;
                    if (tok_.kind == Tok::Name) {
                        ref.referenceName = tok_.text;
                        if (!Advance()) return false;
                    }
                    if (tok_.kind == Tok::Guid) {
                        ref.hasReferenceGuid = true;
                        ref.referenceGuid = tok_.guid;
                        if (!Advance()) return false;
                    }
                    if (ref.referenceName.empty() && !ref.hasReferenceGuid) return Err("empty reference");
                    if (!Expect(Tok::CBrace, "'}' to close a reference")) return false;
                    obj->children.push_back(std::move(ref));
                    break;
                }
                // A name in the body is the type name of an embedded object, and the recursive
                // call consumes it through its closing brace.
                case Tok::Name: {
                    Child c;
                    c.object = std::make_unique<DataObject>();
                    if (!ParseObject(c.object.get(), depth + 1)) return false;
                    obj->children.push_back(std::move(c));
                    break;
                }
                default:
                    return Err("unexpected token in data object '" + obj->type + "'");
            }
        }
    }

    Lexer& lex_;
    Document* doc_;
    Token tok_;
    std::string error_;
};

// Visits a parent before its children, in file order, which decides who wins among equal names.
// Depth counts as in ParseObject, so the limit cuts off nothing the Parser accepted.
void IndexNames(const DataObject& o, std::unordered_map<std::string, const DataObject*>* index, int depth) {
    if (!o.name.empty()) index->emplace(o.name, &o);  // keeps the first of equal names
    if (depth >= kMaxDepth) return;
    for (const auto& c : o.children) {
        if (c.object) IndexNames(*c.object, index, depth + 1);
    }
}

// Same walk as IndexNames, returning the first object that carries the GUID. There is no GUID
// index, so each search may visit the whole tree.
const DataObject* FindGuidIn(const DataObject& o, const GUID& g, int depth) {
    if (o.hasGuid && o.guid == g) return &o;
    if (depth >= kMaxDepth) return nullptr;
    for (const auto& c : o.children) {
        if (c.object) {
            if (const DataObject* f = FindGuidIn(*c.object, g, depth + 1)) return f;
        }
    }
    return nullptr;
}

}  // namespace

const DataObject* Document::FindObject(std::string_view name) const {
    // Unnamed objects are not indexed. A reference by GUID alone has an empty name and gets null
    // here, so Resolve goes on to the GUID.
    if (name.empty()) return nullptr;
    const auto it = byName.find(std::string(name));
    return it == byName.end() ? nullptr : it->second;
}

// An embedded child is its own answer. For a reference the name comes first, and a match is taken
// without comparing the GUID; the GUID is tried when the name finds nothing. Null means the
// reference points to nothing in this document.
const DataObject* Document::Resolve(const Child& reference) const {
    if (reference.object) return reference.object.get();
    if (const DataObject* f = FindObject(reference.referenceName)) return f;
    if (reference.hasReferenceGuid) {
        for (const auto& o : objects) {
            if (const DataObject* f = FindGuidIn(*o, reference.referenceGuid, 1)) return f;
        }
    }
    return nullptr;
}

// Case-sensitive, and the first of equal names wins. The pointer leads into templates, so it must
// not be kept across changes to that container.
const Template* Document::FindTemplate(std::string_view name) const {
    for (const auto& t : templates) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Builds into a local Document and moves it to *out at the very end, so a failed parse leaves *out
// empty, not half filled. error may be null, and is left untouched on success.
bool ParseMemory(const void* data, size_t size, Document* out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!out) return fail("no output document");
    *out = Document{};
    // The header is 16 bytes: signature, version, format and float size, four each. A file with
    // nothing after it is valid and gives an empty document.
    if (!data || size < 16) return fail("not an X file (too short for its header)");
    const auto* d = static_cast<const uint8_t*>(data);
    if (std::memcmp(d, "xof ", 4) != 0) return fail("not an X file (no \"xof \" signature)");
    // The version has to be four digits, but its value has no influence on the parsing.
    for (int i = 4; i < 8; ++i) {
        if (d[i] < '0' || d[i] > '9') return fail("X file with a malformed version");
    }
    const std::string_view format(reinterpret_cast<const char*>(d + 8), 4);
    const std::string_view bits(reinterpret_cast<const char*>(d + 12), 4);
    if (format == "tzip" || format == "bzip") return fail("compressed X files are not supported");
    if (format != "txt " && format != "bin ") return fail("X file of unknown format '" + std::string(format) + "'");
    if (bits != "0032" && bits != "0064") return fail("X file with an unknown float size");
    Document doc;
    doc.binary = format == "bin ";
    // Matters for binary float lists alone, where it sets 4 or 8 bytes per value; text numbers are
    // read the same way for both.
    doc.floatBits = bits == "0064" ? 64 : 32;
    Lexer lex(d + 16, size - 16, doc.binary, doc.floatBits);
    Parser parser(lex, &doc);
    if (!parser.Run()) return fail(parser.error());
    // The index holds plain pointers to the objects. They stay valid through the move below
    // because each object is a separate allocation whose ownership moves with its pointer.
    for (const auto& o : doc.objects) IndexNames(*o, &doc.byName, 1);
    *out = std::move(doc);
    return true;
}

bool ParseFile(const std::string& path, Document* out, std::string* error) {
    // Cleared here too, since a file that cannot be opened returns before ParseMemory would do it.
    if (out) *out = Document{};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // Binary mode above keeps the bytes as stored, with no newline translation. The buffer can go
    // at the end of this function because the Document keeps copies and no pointers into it. An
    // empty file fails the header check.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    if (!ParseMemory(bytes.data(), bytes.size(), out, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace plat::xfile
