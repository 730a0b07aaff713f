// The grammar of locations (URIs). ANTLR 2 generates the recognizer from it at build time;
// the recognizer reads UTF-16 code units and records where each part of the location
// begins and ends (location_parts.h). It is strict about the structure and lenient about
// characters: every code unit but zero may stand in a part, so that Windows paths
// ("file:C:\dir") and unescaped text pass, while the parts' delimiters decide the shape:
//
//   location  := scheme ":" ( "//" authority path-abempty | path ) [ "?" query ] [ "#" fragment ]
//   authority := [ userinfo "@" ] host [ ":" port ]
//   host      := "[" IPv6 or IPvFuture literal "]" | registered name
//
// Texts without a scheme are handled before the recognizer is called.

header "pre_include_hpp" {
#include "fs/uri/location_parts.h"
}

options {
    language = "Cpp";
    namespace = "LocationGrammar";
    namespaceStd = "std";
    namespaceAntlr = "antlr";
    genHashLines = false;
}

class LocationLexer extends Lexer;

options {
    k = 2;
    charVocabulary = '\u0001'..'\u00FF';
    testLiterals = false;
    defaultErrorHandler = false;
}

{
public:
    Network::Detail::LocationParts parts;

    // The count of code units taken so far; parts are recorded by it. Text is not kept:
    // the caller has the input.
    size_t Position() const { return m_pos; }

    void consume()
    {
        if (inputState->guessing == 0)
            ++m_pos;
        inputState->getInput().consume();
    }

private:
    size_t m_pos = 0;
}

LOCATION
    :   { parts.scheme.begin = m_pos; } SCHEME { parts.scheme.end = m_pos; }
        ':'
        (   options { generateAmbigWarnings = false; }
        :   '/' '/' { parts.hasAuthority = true; parts.authority.begin = m_pos; }
            AUTHORITY { parts.authority.end = m_pos; }
            { parts.path.begin = m_pos; } PATH_ABEMPTY { parts.path.end = m_pos; }
        |   { parts.path.begin = m_pos; } PATH { parts.path.end = m_pos; }
        )
        (   '?' { parts.hasQuery = true; parts.query.begin = m_pos; }
            QUERY { parts.query.end = m_pos; }
        )?
        (   '#' { parts.hasFragment = true; parts.fragment.begin = m_pos; }
            FRAGMENT { parts.fragment.end = m_pos; }
        )?
    ;

protected SCHEME
    :   LETTER ( LETTER | DIGIT | '+' | '-' | '.' )*
    ;

protected AUTHORITY
    :   (   ( USERINFO '@' ) =>
            { parts.hasUserInfo = true; parts.userInfo.begin = m_pos; }
            USERINFO { parts.userInfo.end = m_pos; } '@'
        )?
        HOST
        (   ':' { parts.hasPort = true; parts.port.begin = m_pos; }
            PORT { parts.port.end = m_pos; }
        )?
    ;

protected USERINFO
    :   ( ~( '@' | '/' | '?' | '#' | '[' | ']' ) )*
    ;

protected HOST
    :   '[' { parts.ipLiteral = true; parts.host.begin = m_pos; }
        IP_LITERAL { parts.host.end = m_pos; } ']'
    |   { parts.host.begin = m_pos; } REG_NAME { parts.host.end = m_pos; }
    ;

protected IP_LITERAL
    :   ( HEXDIG | ':' | '.' )+
    ;

protected REG_NAME
    :   ( ~( ':' | '/' | '?' | '#' | '@' | '[' | ']' ) )*
    ;

protected PORT
    :   ( DIGIT )*
    ;

protected PATH_ABEMPTY
    :   ( '/' ( ~( '?' | '#' ) )* )?
    ;

protected PATH
    :   ( ~( '?' | '#' ) )*
    ;

protected QUERY
    :   ( ~'#' )*
    ;

protected FRAGMENT
    :   ( . )*
    ;

protected LETTER
    :   'a'..'z' | 'A'..'Z'
    ;

protected DIGIT
    :   '0'..'9'
    ;

protected HEXDIG
    :   '0'..'9' | 'a'..'f' | 'A'..'F'
    ;
