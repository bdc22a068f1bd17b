/*
 * Gives an AppError its two text forms, both chosen by its kind. The display form puts a readable
 * prefix before the message, while the debug form builds on kind_name and escapes the message so
 * that it stays on one line.
 */
#include "error/error.h"

#include <fmt/format.h>

namespace core::error {

std::string_view kind_name(AppError::Kind kind) {
    switch (kind) {
        case AppError::Kind::Network: return "Network";
        case AppError::Kind::Auth: return "Auth";
        case AppError::Kind::Database: return "Database";
        case AppError::Kind::Provider: return "Provider";
        case AppError::Kind::Parse: return "Parse";
        case AppError::Kind::Io: return "Io";
        case AppError::Kind::Config: return "Config";
        case AppError::Kind::Other: return "Other";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind lacks a case.
    return "Other";
}

std::string AppError::display() const {
    switch (kind_) {
        case Kind::Network: return fmt::format("network error: {}", message_);
        case Kind::Auth: return fmt::format("authentication error: {}", message_);
        case Kind::Database: return fmt::format("database error: {}", message_);
        case Kind::Provider: return fmt::format("provider error: {}", message_);
        case Kind::Parse: return fmt::format("parse error: {}", message_);
        case Kind::Io: return fmt::format("io error: {}", message_);
        case Kind::Config: return fmt::format("config error: {}", message_);
        case Kind::Other: return message_;
    }
    return message_;
}

std::string AppError::debug() const {
    std::string out(kind_name(kind_));
    out += "(\"";
    // Read as unsigned so that bytes of 0x80 and up, as in UTF-8 text, are not negative and taken
    // for control characters below.
    for (unsigned char c : message_) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    out += "\")";
    return out;
}

}  // namespace core::error
