#include "common/XmlReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <libxml/parser.h>

#include "common/SharedFile.h"

namespace xmlcc
{

namespace
{

// Well-formedness only: no network, no DTD loaded, no libxml2 error text of its own (the reader collects it), no
// XML_PARSE_HUGE (so libxml2's limits on depth and text size hold). Entities are substituted so that attribute values
// arrive as their text; a document that declares any is refused, so only the predefined ones and character
// references ever are.
constexpr int ParseOptions = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void InitLibxml2Once()
{
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
}

std::string Text(const xmlChar* text)
{
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// What libxml2 calls a blank text node.
bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string Name(const xmlChar* localName, const xmlChar* prefix)
{
    return prefix ? Text(prefix) + ":" + Text(localName) : Text(localName);
}

void TakeStructuredError(void* collector, xmlErrorPtr error)
{
    if (collector && error)
        static_cast<CaughtLibxml2Errors*>(collector)->Take(*error);
}

void IgnoreGenericError(void*, const char*, ...) {}

// Where the text comes from: read in pieces by libxml2, counted against the byte limit.
class Source
{
public:
    Source(std::string_view text, std::size_t maxBytes) : m_text(text), m_maxBytes(maxBytes) {}
    Source(brelam::kova::shared_file_t file, std::size_t maxBytes) : m_file(std::move(file)), m_maxBytes(maxBytes) {}

    bool TooLarge() const { return m_tooLarge; }
    bool ReadFailed() const { return m_readFailed; }

    static int Read(void* context, char* buffer, int length)
    {
        return static_cast<Source*>(context)->Read(buffer, length);
    }

private:
    int Read(char* buffer, int length)
    {
        if (length <= 0)
            return 0;
        // One byte beyond the limit tells a text that is too large from one that ends there.
        const std::size_t room = m_maxBytes - std::min(m_maxBytes, m_read);
        const std::size_t wanted =
            room >= static_cast<std::size_t>(length) ? static_cast<std::size_t>(length) : room + 1;
        std::size_t got = 0;
        if (m_file)
        {
            got = std::fread(buffer, 1, wanted, m_file.get());
            if (got == 0 && std::ferror(m_file.get()))
            {
                m_readFailed = true;
                return -1;
            }
        }
        else
        {
            got = std::min(wanted, m_text.size() - std::min(m_text.size(), m_read));
            std::memcpy(buffer, m_text.data() + m_read, got);
        }
        m_read += got;
        if (m_read > m_maxBytes)
        {
            m_tooLarge = true;
            return -1;
        }
        return static_cast<int>(got);
    }

    std::string_view m_text;
    brelam::kova::shared_file_t m_file;
    std::size_t m_maxBytes;
    std::size_t m_read = 0;
    bool m_tooLarge = false;
    bool m_readFailed = false;
};

// Builds the Element tree from the parser's events. An open element remembers whether its leading run of text
// goes on and how many nodes its subtree holds, so that a dropped subtree gives its nodes back.
class TreeBuilder
{
public:
    TreeBuilder(const ReadLimits& limits, const ElementFilter& filter, CaughtLibxml2Errors& errors)
        : m_limits(limits), m_filter(filter), m_errors(errors)
    {
    }

    void Attach(xmlParserCtxt* context)
    {
        xmlSAXHandler handler{};
        handler.initialized = XML_SAX2_MAGIC;
        handler.startElementNs = StartElement;
        handler.endElementNs = EndElement;
        handler.characters = Characters;
        // The same function as characters: libxml2 then never guesses which white space is ignorable.
        handler.ignorableWhitespace = Characters;
        handler.cdataBlock = CdataBlock;
        handler.comment = Comment;
        handler.processingInstruction = ProcessingInstruction;
        handler.reference = Reference;
        handler.entityDecl = EntityDeclared;
        handler.unparsedEntityDecl = UnparsedEntityDeclared;
        handler.serror = ParserError;
        *context->sax = handler;
        context->userData = this;
        m_context = context;
    }

    ElementPtr Root() const { return m_root; }
    const std::string& Problem() const { return m_problem; }

private:
    struct OpenElement
    {
        ElementPtr element;
        bool leadingRun = true;
        std::size_t nodes = 0;
    };

    static TreeBuilder& Of(void* context) { return *static_cast<TreeBuilder*>(context); }

    static void StartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int,
                             const xmlChar**, int attributeCount, int defaultedCount, const xmlChar** attributes)
    {
        // Attributes that only the DTD's defaults add are not the document's (libxml2's tree leaves them out too).
        Of(context).Start(Name(localName, uri ? nullptr : prefix), attributes, attributeCount - defaultedCount);
    }
    static void EndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { Of(context).End(); }
    static void Characters(void* context, const xmlChar* text, int length)
    {
        Of(context).TextNode(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }
    static void CdataBlock(void* context, const xmlChar* text, int length)
    {
        Of(context).CdataNode(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
    }
    static void Comment(void* context, const xmlChar*) { Of(context).OtherNode(); }
    static void ProcessingInstruction(void* context, const xmlChar*, const xmlChar*) { Of(context).OtherNode(); }
    static void Reference(void* context, const xmlChar*) { Of(context).OtherNode(); }
    static void EntityDeclared(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
    {
        Of(context).Stop("entity declarations, which no document read here may have");
    }
    static void UnparsedEntityDeclared(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        Of(context).Stop("entity declarations, which no document read here may have");
    }
    static void ParserError(void* context, xmlErrorPtr error)
    {
        if (!error)
            return;
        TreeBuilder& builder = Of(context);
        builder.m_errors.Take(*error);
        // The document is refused already: libxml2 would go on and report the same fault at every later byte
        // (a "--" in a comment of megabytes), so the parse ends here.
        if (error->level == XML_ERR_FATAL)
            xmlStopParser(builder.m_context);
    }

    void Start(std::string name, const xmlChar** attributes, int attributeCount)
    {
        if (Stopped())
            return;
        EndLeadingRunOfParent();
        const std::size_t nodes = 1 + static_cast<std::size_t>(std::max(attributeCount, 0));
        m_kept += nodes;
        if (m_kept > m_limits.maxNodes)
        {
            Stop("more than " + std::to_string(m_limits.maxNodes) + " elements and attributes");
            return;
        }
        auto element = std::make_shared<Element>(std::move(name));
        for (int i = 0; i < attributeCount; ++i)
        {
            const xmlChar* const* attribute = attributes + 5 * i; // local name, prefix, URI, value, value end
            element->addAttribute(
                Name(attribute[0], attribute[1]),
                std::string(reinterpret_cast<const char*>(attribute[3]), reinterpret_cast<const char*>(attribute[4])));
        }
        m_open.push_back({element, true, nodes});
        m_ancestors.push_back(std::move(element));
    }

    void End()
    {
        if (Stopped() || m_open.empty())
            return;
        FinishTextNode();
        OpenElement ended = std::move(m_open.back());
        m_open.pop_back();
        m_ancestors.pop_back();
        if (m_open.empty())
        {
            m_root = ended.element;
            return;
        }
        std::string problem;
        switch (m_filter ? m_filter(m_ancestors, ended.element, problem) : ElementVerdict::Keep)
        {
        case ElementVerdict::Keep:
            m_open.back().element->appendChild(ended.element);
            m_open.back().nodes += ended.nodes;
            break;
        case ElementVerdict::Drop:
            m_kept -= ended.nodes;
            break;
        case ElementVerdict::Stop:
            Stop(problem.empty() ? "refused by its reader" : problem);
            break;
        }
    }

    // Text of one text node arrives in pieces; only the leading run of an element needs it.
    void TextNode(const char* text, std::size_t length)
    {
        if (Stopped() || m_open.empty() || !m_open.back().leadingRun)
            return;
        m_text.append(text, length);
        m_textPending = true;
    }

    void CdataNode(std::string_view text)
    {
        if (Stopped() || m_open.empty())
            return;
        FinishTextNode();
        OpenElement& open = m_open.back();
        if (!open.leadingRun)
            return;
        open.element->setCDATA(1);
        if (!IsBlank(text))
            open.element->getValue() += text;
    }

    void OtherNode()
    {
        if (!Stopped())
            EndLeadingRunOfParent();
    }

    void EndLeadingRunOfParent()
    {
        FinishTextNode();
        if (!m_open.empty())
            m_open.back().leadingRun = false;
    }

    void FinishTextNode()
    {
        if (!m_textPending)
            return;
        m_textPending = false;
        if (!m_open.empty() && m_open.back().leadingRun && !IsBlank(m_text))
            m_open.back().element->getValue() += m_text;
        m_text.clear();
    }

    bool Stopped() const { return !m_problem.empty(); }

    void Stop(std::string problem)
    {
        if (Stopped())
            return;
        m_problem = std::move(problem);
        xmlStopParser(m_context);
    }

    const ReadLimits& m_limits;
    const ElementFilter& m_filter;
    CaughtLibxml2Errors& m_errors;
    xmlParserCtxt* m_context = nullptr;
    std::vector<OpenElement> m_open;
    std::vector<ElementPtr> m_ancestors; // the elements of m_open, as the filter sees them
    std::size_t m_kept = 0;
    std::string m_text;
    bool m_textPending = false;
    ElementPtr m_root;
    std::string m_problem;
};

ElementPtr Read(Source& source, const char* url, const char* encoding, const ReadLimits& limits,
                const ElementFilter& filter, std::string& problem)
{
    InitLibxml2Once();
    CaughtLibxml2Errors errors;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!context || !context->sax)
    {
        problem = "no memory for the XML parser";
        return {};
    }
    TreeBuilder builder(limits, filter, errors);
    builder.Attach(context.get());
    // The handlers build nothing of libxml2's, so no document comes back.
    xmlFreeDoc(xmlCtxtReadIO(context.get(), Source::Read, nullptr, &source, url, encoding, ParseOptions));

    if (source.TooLarge())
        problem = "larger than " + std::to_string(limits.maxBytes) + " bytes";
    else if (source.ReadFailed())
        problem = "a read error before its end";
    else if (!builder.Problem().empty())
        problem = builder.Problem();
    else if (!context->wellFormed || !builder.Root())
        problem = errors.First().empty() ? "not well-formed XML" : errors.First();
    else
        return builder.Root();
    return {};
}

} // namespace

CaughtLibxml2Errors::CaughtLibxml2Errors()
    : m_oldStructured(xmlStructuredError), m_oldStructuredContext(xmlStructuredErrorContext),
      m_oldGeneric(xmlGenericError), m_oldGenericContext(xmlGenericErrorContext)
{
    xmlSetStructuredErrorFunc(this, TakeStructuredError);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
}

CaughtLibxml2Errors::~CaughtLibxml2Errors()
{
    xmlSetStructuredErrorFunc(m_oldStructuredContext, m_oldStructured);
    xmlSetGenericErrorFunc(m_oldGenericContext, m_oldGeneric);
}

void CaughtLibxml2Errors::Take(const xmlError& error)
{
    std::string& kept = error.level == XML_ERR_FATAL ? m_fatal : m_error;
    if (error.level < XML_ERR_ERROR || !kept.empty())
        return;
    std::string message = Text(reinterpret_cast<const xmlChar*>(error.message));
    // An encoding error quotes the bytes it could not convert (after a comma or on a line of its own), which may be
    // part of a password.
    if (const auto quote = std::min(message.find(", bytes "), message.find('\n')); quote != std::string::npos)
        message.erase(quote);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    if (message.empty())
        message = "libxml2 error " + std::to_string(error.code);
    kept = error.line > 0 ? "line " + std::to_string(error.line) + ": " + message : message;
}

ElementPtr ReadDocument(std::string_view text, const char* url, const char* encoding, const ReadLimits& limits,
                        const ElementFilter& filter, std::string& problem)
{
    Source source(text, limits.maxBytes);
    return Read(source, url, encoding, limits, filter, problem);
}

ElementPtr ReadDocumentFile(const std::string& path, const ReadLimits& limits, const ElementFilter& filter,
                            std::string& problem)
{
    std::string openProblem;
    brelam::kova::shared_file_t file = brelam::kova::OpenRegularFileForReading(path, &openProblem);
    if (!file)
    {
        problem = openProblem.empty() ? "cannot be opened" : openProblem;
        return {};
    }
    Source source(std::move(file), limits.maxBytes);
    return Read(source, path.c_str(), nullptr, limits, filter, problem);
}

} // namespace xmlcc
