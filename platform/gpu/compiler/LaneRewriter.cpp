/*
 * Rewrites each main-file function whose name starts with __tsv_fragment_ or __tsv_probe_ into C++
 * text that runs the shader for a batch of pixels at once, one lane per pixel, using the lane
 * library text placed in front of the output. laneEntries uses the clang driver only to get a
 * single -cc1 job, parses that job's source without generating code, and passes the AST through
 * Action and Consumer to Rewriter. Rewriter works out which variables hold per-lane values by
 * translating a function's body again and again until no new variable turns varying. Branches and
 * loops on varying conditions become mask arithmetic, and writes under a narrowed mask are blended
 * with the old value. Translated structs and functions are cached per declaration and signature
 * and emitted ahead of the entry points; a construct with no lane form throws Unsupported, which
 * drops that entry and adds a reason to the caller's why string.
 */
#include "LaneRewriter.h"

#include "LaneLibrary.h"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>
#include <clang/AST/DeclCXX.h>
#include <clang/AST/Expr.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/Stmt.h>
#include <clang/AST/StmtCXX.h>
#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Driver/Compilation.h>
#include <clang/Driver/Driver.h>
#include <clang/Driver/Job.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Lex/Lexer.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/raw_ostream.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace gpu::lanes {

namespace {

using namespace clang;

// Thrown, inside this file only, when a construct has no lane form.
struct Unsupported {
    // Short description of the construct; run() prefixes it with the entry's base name when it
    // records the failure.
    std::string what;
};

// Every refusal in this file goes through here; run() catches it per entry, so one failing entry
// does not stop the others.
[[noreturn]] void unsupported(const std::string& what) { throw Unsupported { what }; }

// Strips parentheses and the wrappers clang adds for temporaries, cleanups and constant
// evaluation, looping because they can nest in any order. Implicit casts are kept, since laneValue
// gives them meaning and rootOf and entry unwrap them on their own.
const Expr* bare(const Expr* e)
{
    for (;;) {
        if (auto* p = dyn_cast<ParenExpr>(e))
            e = p->getSubExpr();
        else if (auto* c = dyn_cast<ExprWithCleanups>(e))
            e = c->getSubExpr();
        else if (auto* m = dyn_cast<MaterializeTemporaryExpr>(e))
            e = m->getSubExpr();
        else if (auto* b = dyn_cast<CXXBindTemporaryExpr>(e))
            e = b->getSubExpr();
        else if (auto* k = dyn_cast<ConstantExpr>(e))
            e = k->getSubExpr();
        else
            return e;
    }
}

// Element kinds: f float, i int, u uint, b bool.
char scalarKind(QualType t)
{
    // Canonicalising first makes typedefs, references and const forms of these types give the same
    // kind; any other builtin, such as double or short, gives 0, which callers treat as having no
    // lane form.
    t = t.getCanonicalType().getNonReferenceType().getUnqualifiedType();
    auto* b = t->getAs<BuiltinType>();
    if (!b)
        return 0;
    switch (b->getKind()) {
    case BuiltinType::Float:
        return 'f';
    case BuiltinType::Int:
        return 'i';
    case BuiltinType::UInt:
        return 'u';
    case BuiltinType::Bool:
        return 'b';
    default:
        return 0;
    }
}

// metal::floatN and friends: element kind and size; matrices: 'm'.
bool metalVector(QualType t, char& kind, int& n)
{
    t = t.getCanonicalType().getNonReferenceType().getUnqualifiedType();
    auto* r = t->getAsCXXRecordDecl();
    // Anonymous records have no identifier and are rejected here.
    if (!r || !r->getIdentifier())
        return false;
    // Only records declared directly in namespace metal count, so a global user struct named
    // float3 is not taken for a vector.
    auto* ns = dyn_cast<NamespaceDecl>(r->getDeclContext());
    if (!ns || ns->getName() != "metal")
        return false;
    std::string name = r->getName().str();
    // Matches names of the form <prefix><N> with N from 2 to 4, e.g. float3 gives kind 'f' and n
    // 3, uint2 gives 'u' and 2. The matrix test runs only on the float pass and accepts square
    // floatNxN alone: float4x4 gives 'm' with n 4, while float2x3 fails because name[5] and
    // name[7] differ.
    for (auto [prefix, k] : { std::pair { "float", 'f' }, { "int", 'i' }, { "uint", 'u' }, { "bool", 'b' } }) {
        std::string p = prefix;
        if (name.size() == p.size() + 1 && name.compare(0, p.size(), p) == 0 && name.back() >= '2' && name.back() <= '4') {
            kind = k;
            n = name.back() - '0';
            return true;
        }
        if (k == 'f' && name.size() == 8 && name.compare(0, 5, "float") == 0 && name[6] == 'x' && name[5] == name[7] && name[5] >= '2' && name[5] <= '4') {
            kind = 'm';
            n = name[5] - '0';
            return true;
        }
    }
    return false;
}

// Maps a scalarKind letter to the library's lane element type; bool lanes use the mask type M. A
// zero or unknown kind throws, so callers need not check for 0 first.
const char* laneElement(char kind)
{
    switch (kind) {
    case 'f':
        return "__l::F";
    case 'i':
        return "__l::I";
    case 'u':
        return "__l::U";
    case 'b':
        return "__l::M";
    }
    unsupported("element type");
}

// Holds what is shared across entries of one translation unit: emitted struct text, emitted
// function text and the caches behind them. m_fn points at the one Function being translated, and
// it is swapped while a nested function is translated.
class Rewriter {
public:
    // SuppressTagKeyword prints struct types without the struct keyword and Bool prints bool
    // instead of _Bool, so printed types and expressions can be pasted straight into the generated
    // source.
    Rewriter(ASTContext& context) : m_ctx(context), m_sources(context.getSourceManager()), m_policy(context.getPrintingPolicy())
    {
        m_policy.SuppressTagKeyword = true;
        m_policy.Bool = true;
    }

    // Gathers function declarations at translation-unit scope, including those inside extern "C"
    // blocks, and translates each main-file function with a body and one of the two entry
    // prefixes. It returns empty text when no entry succeeded, so the library text is only emitted
    // together with at least one entry.
    std::string run(std::string& why)
    {
        std::string entries;
        std::vector<const FunctionDecl*> found;
        for (Decl* d : m_ctx.getTranslationUnitDecl()->decls()) {
            auto* f = dyn_cast<FunctionDecl>(d);
            if (!f)
                if (auto* link = dyn_cast<LinkageSpecDecl>(d))
                    for (Decl* inner : link->decls())
                        if (auto* g = dyn_cast<FunctionDecl>(inner))
                            found.push_back(g);
            if (f)
                found.push_back(f);
        }
        for (auto* f : found) {
            if (!f->hasBody() || !inMainFile(f))
                continue;
            std::string name = f->getNameAsString();
            // Both prefixes are matched only at the start of the name (rfind from position 0);
            // base is the rest, e.g. __tsv_probe_main drops 12 characters and __tsv_fragment_main
            // drops 15, both giving main.
            bool probe = name.rfind("__tsv_probe_", 0) == 0;
            if (name.rfind("__tsv_fragment_", 0) != 0 && !probe)
                continue;
            std::string base = name.substr(probe ? 12 : 15);
            try {
                entries += entry(f, base, probe);
            } catch (const Unsupported& u) {
                why += base + ": " + u.what + "\n";
                // A throw can leave functions marked in progress and m_fn pointing at a Function
                // on a stack frame that no longer exists, so both are reset before the next entry.
                m_inProgress.clear();
                m_fn = nullptr;
            }
        }
        if (entries.empty())
            return {};
        // Library text comes first, then lane structs, then lane functions, so each definition
        // comes before the entry code that uses it.
        return std::string(libraryText) + m_structs + m_functions + entries;
    }

private:
    // Uses the expansion location so that declarations produced by a macro count as written where
    // the macro is used; declarations from headers are not in the main file, which isLibrary
    // relies on.
    bool inMainFile(const Decl* d) const { return m_sources.isInMainFile(m_sources.getExpansionLoc(d->getLocation())); }

    // Prints an expression back as source under m_policy; used for values that are the same in
    // every lane, which the generated code evaluates as ordinary C++.
    std::string scalarText(const Expr* e) const
    {
        std::string s;
        llvm::raw_string_ostream os(s);
        e->printPretty(os, nullptr, m_policy);
        return os.str();
    }

    // Canonical form with references and qualifiers removed, e.g. a const float& parameter prints
    // as float.
    std::string typeText(QualType t) const
    {
        return t.getCanonicalType().getNonReferenceType().getUnqualifiedType().getAsString(m_policy);
    }

    // Only C++ records declared at global scope in the main file count, which are the ones
    // laneStruct translates; records in a namespace, nested in a class or coming from a header do
    // not.
    bool isUserRecord(QualType t) const
    {
        t = t.getCanonicalType().getNonReferenceType().getUnqualifiedType();
        auto* r = t->getAsCXXRecordDecl();
        return r && inMainFile(r) && r->getDeclContext()->isTranslationUnit();
    }

    // The lane type of a value of type t (arrays excluded).
    std::string laneType(QualType t)
    {
        t = t.getCanonicalType().getNonReferenceType().getUnqualifiedType();
        // Checks scalars, then metal vectors and matrices, then user structs: e.g. metal::float3
        // gives __l::V<__l::F, 3>, metal::float4x4 gives __l::Mt<4>, and a user struct S gives
        // S__L.
        if (char k = scalarKind(t))
            return laneElement(k);
        char kind;
        int n;
        if (metalVector(t, kind, n)) {
            if (kind == 'm')
                return "__l::Mt<" + std::to_string(n) + ">";
            return std::string("__l::V<") + laneElement(kind) + ", " + std::to_string(n) + ">";
        }
        if (isUserRecord(t))
            return laneStruct(t->getAsCXXRecordDecl());
        unsupported("type " + t.getAsString(m_policy));
    }

    // A declarator: lane type and array dimensions around a name.
    std::string laneDeclarator(QualType t, const std::string& name)
    {
        t = t.getCanonicalType().getNonReferenceType().getUnqualifiedType();
        std::string dims;
        while (auto* a = dyn_cast<ConstantArrayType>(t.getTypePtr())) {
            dims += "[" + std::to_string(a->getSize().getZExtValue()) + "]";
            t = a->getElementType().getCanonicalType().getUnqualifiedType();
        }
        // An array type left over after the constant ones has no known size, e.g. an incomplete
        // array, and is refused.
        if (t->isArrayType())
            unsupported("array without a length");
        return laneType(t) + " " + name + dims;
    }

    // Bool scalars and bool vectors lift through __lupb, everything else through __lup; laneStruct
    // adds an __lup overload for each translated struct, so a struct value lifts with the same
    // call.
    std::string liftName(QualType t) const
    {
        char k = scalarKind(t), vk;
        int n;
        if (k == 'b' || (metalVector(t, vk, n) && vk == 'b'))
            return "__lupb";
        return "__lup";
    }

    // Translates a plain aggregate struct into a lane struct named <name>__L with one lane field
    // per member, and emits an __lup overload that lifts a uniform value field by field and an
    // __l::sel overload that picks between two lane values field by field. Members of struct type
    // are translated through laneDeclarator before this struct's text is appended, so a nested
    // lane struct is always defined before the struct holding it.
    std::string laneStruct(const CXXRecordDecl* r)
    {
        auto found = m_structNames.find(r);
        if (found != m_structNames.end())
            return found->second;
        // Only aggregates without bases qualify, since both helpers below rebuild the value one
        // member at a time.
        if (!r->isAggregate() || r->getNumBases() || r->isUnion() || r->isLambda())
            unsupported("struct " + r->getNameAsString());
        // Implicit members such as compiler-declared constructors are allowed; any member function
        // written in the source is refused.
        for (auto* m : r->methods()) {
            if (!m->isImplicit())
                unsupported("struct with member functions");
        }
        std::string name = r->getNameAsString() + "__L";
        std::string fields, lift, select;
        std::string plain = typeText(m_ctx.getRecordType(r));
        for (auto* f : r->fields()) {
            if (f->isBitField() || f->isAnonymousStructOrUnion())
                unsupported("struct member");
            std::string fname = f->getNameAsString();
            QualType t = f->getType().getCanonicalType();
            fields += "    " + laneDeclarator(t, fname) + ";\n";
            // One-dimensional array members are lifted and selected element by element in a loop;
            // an array of arrays is refused.
            if (auto* a = dyn_cast<ConstantArrayType>(t.getTypePtr())) {
                if (isa<ArrayType>(a->getElementType().getCanonicalType().getTypePtr()))
                    unsupported("nested arrays in structs");
                std::string n = std::to_string(a->getSize().getZExtValue());
                // For a member float w[3] this emits: for (int i = 0; i < 3; ++i) r.w[i] =
                // __lup(s.w[i]);
                lift += "    for (int i = 0; i < " + n + "; ++i) r." + fname + "[i] = " + liftName(a->getElementType()) + "(s." + fname + "[i]);\n";
                select += "    for (int i = 0; i < " + n + "; ++i) r." + fname + "[i] = __l::sel(m, a." + fname + "[i], b." + fname + "[i]);\n";
            } else {
                lift += "    r." + fname + " = " + liftName(t) + "(s." + fname + ");\n";
                select += "    r." + fname + " = __l::sel(m, a." + fname + ", b." + fname + ");\n";
            }
        }
        // The cache entry is made only once every member has been translated, so a refusal part
        // way leaves no entry for this struct.
        m_structNames[r] = name;
        m_structs += "struct " + name + " {\n" + fields + "};\n";
        m_structs += "__TSV_INL " + name + " __lup(const " + plain + "& s) {\n    " + name + " r;\n" + lift + "    return r;\n}\n";
        m_structs += "namespace __l { __TSV_INL " + name + " sel(M m, const " + name + "& a, const " + name + "& b) {\n    " + name + " r;\n" + select + "    return r;\n} }\n";
        return name;
    }

    // ---- one lane function ----
    struct Mask {
        // Taken from the same counter as fresh names, so it differs from every other mask of the
        // round; declaredUnder compares against it.
        int id;
        std::string name;
    };
    enum class Jump { Break, Continue };
    // One open loop, pushed while its body is translated so break and continue know what they
    // leave.
    struct Loop {
        size_t outer; // stack index of the loop's mask (masked loops), or npos
        // Stack index of the body's mask, the point from which continue clears lanes.
        size_t body;
        // False for a plain C++ loop, where break and continue are emitted as written.
        bool masked;
    };
    // Translation state of one function, reset at the start of every round in laneFunction except
    // for varying, which carries over.
    struct Function {
        const FunctionDecl* decl = nullptr;
        // Variables that hold per-lane values; within one laneFunction call it only grows, round
        // after round.
        std::set<const VarDecl*> varying;
        // Mask id each local was declared under in this round; a write under any other mask must
        // blend with the old value.
        std::map<const VarDecl*, int> declaredUnder;
        // Masks in effect, innermost last; the bottom entry is the function's top mask.
        std::vector<Mask> masks;
        std::vector<Loop> loops;
        // Set once a return runs under a narrowed mask; from then on results are collected in
        // __rv.
        bool varyingReturn = false;
        bool laneResult = false;
        std::string resultType;
        // Set when a variable newly becomes varying; the round's output is then discarded and the
        // body translated again.
        bool changed = false;
        // Restarted at every round so each round hands out names and ids in the same order.
        int counter = 0;
        std::string out;
        // Nesting depth in units of four spaces.
        int indent = 1;
    };
    Function* m_fn = nullptr;

    // Name of the innermost mask; blends, nested masks and lane calls are all taken against it.
    const std::string& cur() const { return m_fn->masks.back().name; }
    int curId() const { return m_fn->masks.back().id; }

    // e.g. fresh("m") with the counter at 3 gives __m3; mask ids use the same counter, so no two
    // fresh names in a round repeat.
    std::string fresh(const char* stem) { return std::string("__") + stem + std::to_string(m_fn->counter++); }
    void line(const std::string& text) { m_fn->out += std::string(size_t(m_fn->indent) * 4, ' ') + text + "\n"; }

    // insert reports a new element only for a variable not yet varying, so marking one twice does
    // not force another round.
    void markVarying(const VarDecl* v)
    {
        if (m_fn->varying.insert(v).second)
            m_fn->changed = true;
    }
    bool isVaryingVar(const VarDecl* v) const { return m_fn->varying.count(v) != 0; }

    // True when any variable named anywhere in the statement is varying, e.g. a + f(x) with x
    // varying. Default arguments, property references and opaque values are followed by hand
    // because their ordinary children leave out the expression they stand for.
    bool isVar(const Stmt* s) const
    {
        if (!s)
            return false;
        if (auto* ref = dyn_cast<DeclRefExpr>(s)) {
            auto* v = dyn_cast<VarDecl>(ref->getDecl());
            return v && isVaryingVar(v);
        }
        if (auto* d = dyn_cast<CXXDefaultArgExpr>(s))
            return isVar(d->getExpr());
        if (auto* p = dyn_cast<PseudoObjectExpr>(s))
            return isVar(p->getSyntacticForm());
        if (auto* p = dyn_cast<MSPropertyRefExpr>(s))
            return isVar(p->getBaseExpr());
        if (auto* o = dyn_cast<OpaqueValueExpr>(s))
            return isVar(o->getSourceExpr());
        for (const Stmt* c : s->children())
            if (isVar(c))
                return true;
        return false;
    }

    // Whether evaluating e may write anything (assignments, increments,
    // calls with writable references).
    bool mayWrite(const Stmt* s) const
    {
        if (!s)
            return false;
        if (auto* b = dyn_cast<BinaryOperator>(s); b && b->isAssignmentOp())
            return true;
        if (auto* u = dyn_cast<UnaryOperator>(s); u && u->isIncrementDecrementOp())
            return true;
        if (auto* o = dyn_cast<CXXOperatorCallExpr>(s); o && (o->isAssignmentOp() || o->getOperator() == OO_PlusPlus || o->getOperator() == OO_MinusMinus))
            return true;
        // A pseudo-object whose syntactic form is anything but a bare property read is a property
        // write, e.g. v.xy = w or ++v.x.
        if (auto* p = dyn_cast<PseudoObjectExpr>(s); p && !isa<MSPropertyRefExpr>(bare(p->getSyntacticForm())))
            return true;
        // A direct call counts as writing as soon as any parameter is a non-const reference,
        // whether or not it writes through it; an indirect call is judged by its children alone.
        if (auto* c = dyn_cast<CallExpr>(s)) {
            if (auto* f = c->getDirectCallee())
                for (auto* p : f->parameters())
                    if (p->getType()->isReferenceType() && !p->getType().getNonReferenceType().isConstQualified())
                        return true;
        }
        for (const Stmt* c : s->children())
            if (mayWrite(c))
                return true;
        return false;
    }

    // The variable an lvalue ends in: x, x.f, x[i], x.xy.
    const VarDecl* rootOf(const Expr* e) const
    {
        e = bare(e);
        // Looks through implicit casts such as the decay of an array base, so a[i] still ends in
        // a.
        if (auto* c = dyn_cast<ImplicitCastExpr>(e))
            return rootOf(c->getSubExpr());
        if (auto* r = dyn_cast<DeclRefExpr>(e))
            return dyn_cast<VarDecl>(r->getDecl());
        // Access through a pointer has no root variable; null makes callers refuse the write.
        if (auto* m = dyn_cast<MemberExpr>(e))
            return m->isArrow() ? nullptr : rootOf(m->getBase());
        if (auto* a = dyn_cast<ArraySubscriptExpr>(e))
            return rootOf(a->getBase());
        if (auto* o = dyn_cast<CXXOperatorCallExpr>(e); o && o->getOperator() == OO_Subscript)
            return rootOf(o->getArg(0));
        if (auto* p = dyn_cast<MSPropertyRefExpr>(e))
            return rootOf(p->getBaseExpr());
        if (auto* o = dyn_cast<OpaqueValueExpr>(e))
            return rootOf(o->getSourceExpr());
        if (auto* p = dyn_cast<PseudoObjectExpr>(e))
            return rootOf(p->getSyntacticForm());
        return nullptr;
    }

    // ---- expressions ----
    std::string lift(const Expr* e, QualType as)
    {
        // An expression naming a varying variable is translated by laneValue; any other is taken
        // as uniform: its source text is cast to as and broadcast, e.g. 2 lifted as float gives
        // __lup((float)(2)). The laneType call only refuses types without a lane form before text
        // is built.
        if (isVar(e))
            return laneValue(e);
        QualType t = as.getCanonicalType().getNonReferenceType().getUnqualifiedType();
        if (t->isArrayType())
            unsupported("array value");
        laneType(t);
        return liftName(t) + "((" + typeText(t) + ")(" + scalarText(e) + "))";
    }
    // Lifts at the expression's own type.
    std::string lift(const Expr* e) { return lift(e, e->getType()); }

    // Names the library conversion by source and target kind letters, e.g. int lanes to float give
    // __l::cv_if(x); matching kinds add nothing, and a kind of 0 (no lane form) is refused.
    std::string convert(char from, char to, const std::string& text)
    {
        if (from == to)
            return text;
        if (!from || !to)
            unsupported("conversion");
        return std::string("__l::cv_") + from + to + "(" + text + ")";
    }

    // The scalar kind, or the element kind of a metal vector; matrices and everything else give 0.
    static char elementKindOf(QualType t)
    {
        if (char k = scalarKind(t))
            return k;
        char k;
        int n;
        if (metalVector(t, k, n) && k != 'm')
            return k;
        return 0;
    }

    // Turns a metal swizzle property name into component indexes, with letters from xyzw or rgba,
    // e.g. zyx gives 2, 1, 0 and ba gives 2, 3; any other letter is refused.
    std::vector<int> swizzleIndexes(const MSPropertyRefExpr* p)
    {
        std::string name = p->getPropertyDecl()->getName().str();
        std::vector<int> idx;
        for (char c : name) {
            const char* xyzw = "xyzw";
            const char* rgba = "rgba";
            const char* at = std::strchr(xyzw, c);
            if (!at && (at = std::strchr(rgba, c)))
                idx.push_back(int(at - rgba));
            else if (at && c)
                idx.push_back(int(at - xyzw));
            else
                unsupported("property " + name);
        }
        return idx;
    }

    // e.g. {2, 1, 0} gives "2, 1, 0", used as the template arguments of __l::sw, sws and swsm.
    static std::string joinIndexes(const std::vector<int>& idx)
    {
        std::string s;
        for (size_t i = 0; i < idx.size(); ++i)
            s += (i ? ", " : "") + std::to_string(idx[i]);
        return s;
    }

    // Integral division and every remainder go through the library's idiv and imod, and && and ||
    // become bitwise & and | on masks, so both sides are always evaluated; other operators are
    // written infix with their C spelling. Whether a division is integral is judged from the type
    // passed in.
    std::string binaryText(BinaryOperatorKind op, QualType type, const std::string& a, const std::string& b)
    {
        bool integral = elementKindOf(type) == 'i' || elementKindOf(type) == 'u';
        if (op == BO_Div && integral)
            return "__l::idiv(" + a + ", " + b + ")";
        if (op == BO_Rem)
            return "__l::imod(" + a + ", " + b + ")";
        if (op == BO_LAnd)
            return "(" + a + " & " + b + ")";
        if (op == BO_LOr)
            return "(" + a + " | " + b + ")";
        return "(" + a + " " + BinaryOperator::getOpcodeStr(op).str() + " " + b + ")";
    }

    // Maps overloaded operator kinds onto built-in operator kinds so library operators on metal
    // vectors share binaryText and assignment; callers check the argument count, since e.g.
    // OO_Minus maps to BO_Sub even when it is unary. Other kinds give false.
    static bool operatorToBinary(OverloadedOperatorKind k, BinaryOperatorKind& op)
    {
        switch (k) {
        case OO_Plus: op = BO_Add; return true;
        case OO_Minus: op = BO_Sub; return true;
        case OO_Star: op = BO_Mul; return true;
        case OO_Slash: op = BO_Div; return true;
        case OO_Percent: op = BO_Rem; return true;
        case OO_Amp: op = BO_And; return true;
        case OO_Pipe: op = BO_Or; return true;
        case OO_Caret: op = BO_Xor; return true;
        case OO_LessLess: op = BO_Shl; return true;
        case OO_GreaterGreater: op = BO_Shr; return true;
        case OO_Less: op = BO_LT; return true;
        case OO_Greater: op = BO_GT; return true;
        case OO_LessEqual: op = BO_LE; return true;
        case OO_GreaterEqual: op = BO_GE; return true;
        case OO_EqualEqual: op = BO_EQ; return true;
        case OO_ExclaimEqual: op = BO_NE; return true;
        case OO_AmpAmp: op = BO_LAnd; return true;
        case OO_PipePipe: op = BO_LOr; return true;
        case OO_PlusEqual: op = BO_AddAssign; return true;
        case OO_MinusEqual: op = BO_SubAssign; return true;
        case OO_StarEqual: op = BO_MulAssign; return true;
        case OO_SlashEqual: op = BO_DivAssign; return true;
        case OO_PercentEqual: op = BO_RemAssign; return true;
        case OO_AmpEqual: op = BO_AndAssign; return true;
        case OO_PipeEqual: op = BO_OrAssign; return true;
        case OO_CaretEqual: op = BO_XorAssign; return true;
        case OO_LessLessEqual: op = BO_ShlAssign; return true;
        case OO_GreaterGreaterEqual: op = BO_ShrAssign; return true;
        case OO_Equal: op = BO_Assign; return true;
        default: return false;
        }
    }

    // Everything declared outside the main file, such as the metal headers, is treated as library
    // code.
    bool isLibrary(const FunctionDecl* f) const { return !inMainFile(f); }

    // Builds a call of the lane version of a user function, with the current mask first. The
    // signature holds, per parameter, whether its argument is per-lane; an empty result tells the
    // caller that no argument varies and the plain call can stay.
    std::string userCall(const FunctionDecl* f, const std::vector<const Expr*>& args)
    {
        if (!f->hasBody())
            unsupported("call of " + f->getNameAsString() + " without a body");
        std::vector<bool> signature;
        for (size_t i = 0; i < f->getNumParams(); ++i) {
            const Expr* a = i < args.size() ? args[i] : nullptr;
            QualType pt = f->getParamDecl(unsigned(i))->getType();
            bool writable = pt->isReferenceType() && !pt.getNonReferenceType().isConstQualified();
            bool v = a && isVar(a);
            // A writable reference argument counts by its root variable. When the call sits under
            // a mask other than the one the variable was declared under, the variable is first
            // made varying, since the callee's writes then have to blend.
            if (writable && a) {
                const VarDecl* root = rootOf(a);
                if (!root)
                    unsupported("reference argument");
                if (!isVaryingVar(root)) {
                    if (needsBlend(root))
                        markVarying(root);
                }
                v = isVaryingVar(root);
            }
            signature.push_back(v);
        }
        bool any = false;
        for (bool b : signature)
            any |= b;
        if (!any)
            return {};
        // Lane versions are cached by function and signature, so the same function called with a
        // different pattern of varying arguments gets a separate version.
        std::string name = laneFunction(f, signature);
        std::string text = name + "(" + cur();
        // Uniform arguments are passed as written, writable references as the lane lvalue itself
        // so the callee's writes land in it, and other varying arguments are lifted to the
        // parameter type.
        for (size_t i = 0; i < f->getNumParams(); ++i) {
            QualType pt = f->getParamDecl(unsigned(i))->getType();
            const Expr* a = args[i];
            text += ", ";
            if (!signature[i])
                text += scalarText(a);
            else if (pt->isReferenceType() && !pt.getNonReferenceType().isConstQualified())
                text += laneValue(a);
            else
                text += lift(a, pt.getNonReferenceType());
        }
        return text + ")";
    }

    // Only functions in namespace metal or fast whose name is in the known list are mapped, each
    // onto the __l:: function of the same name, with every argument lifted to its parameter type
    // so uniform arguments are broadcast.
    std::string libraryCall(const FunctionDecl* f, const std::vector<const Expr*>& args)
    {
        static const std::set<std::string> known = { "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh",
            "acosh", "atanh", "sinpi", "cospi", "tanpi", "exp", "exp2", "exp10", "log", "log2", "log10", "sqrt", "rsqrt", "floor",
            "ceil", "trunc", "round", "rint", "fract", "fabs", "abs", "saturate", "sign", "pow", "powr", "atan2", "fmod", "fmin",
            "fmax", "fdim", "copysign", "step", "divide", "fma", "mad", "min", "max", "clamp", "mix", "smoothstep", "dot", "length",
            "length_squared", "distance", "distance_squared", "normalize", "reflect", "refract", "faceforward", "cross", "any", "all",
            "isnan", "select" };
        std::string name = f->getNameAsString();
        auto* ns = dyn_cast<NamespaceDecl>(f->getDeclContext());
        // e.g. metal::sqrt(x) becomes __l::sqrt(x), while a metal function outside the list, or
        // any function in another namespace, is refused.
        if (!ns || !(ns->getName() == "metal" || ns->getName() == "fast") || !known.count(name))
            unsupported("library function " + name);
        std::string text = "__l::" + name + "(";
        for (size_t i = 0; i < args.size(); ++i) {
            QualType pt = f->getParamDecl(unsigned(i))->getType();
            if (pt->isReferenceType() && !pt.getNonReferenceType().isConstQualified())
                unsupported("library function with an output " + name);
            text += (i ? ", " : "") + lift(args[i], pt.getNonReferenceType());
        }
        return text + ")";
    }

    // Translates an expression that names a varying variable; one that does not goes to lift and
    // is broadcast. Operands are translated recursively, so uniform parts are broadcast by lift
    // and varying parts keep their lane form.
    std::string laneValue(const Expr* e)
    {
        if (!isVar(e))
            return lift(e);
        // Checked before bare so the parentheses survive in the text; bare would drop them.
        if (auto* p = dyn_cast<ParenExpr>(e))
            return "(" + laneValue(p->getSubExpr()) + ")";
        const Expr* b = bare(e);
        if (b != e)
            return laneValue(b);
        if (auto* r = dyn_cast<DeclRefExpr>(e))
            return r->getDecl()->getNameAsString();
        if (auto* d = dyn_cast<CXXDefaultArgExpr>(e))
            return laneValue(d->getExpr());
        if (auto* o = dyn_cast<OpaqueValueExpr>(e))
            return laneValue(o->getSourceExpr());
        // Value-preserving casts pass through; numeric conversions become library conversions
        // between kinds, e.g. an int lane converted to float gives __l::cv_if(...); other cast
        // kinds are refused.
        if (auto* c = dyn_cast<CastExpr>(e)) {
            switch (c->getCastKind()) {
            case CK_LValueToRValue:
            case CK_NoOp:
            case CK_ConstructorConversion:
                return laneValue(c->getSubExpr());
            case CK_IntegralCast:
            case CK_IntegralToFloating:
            case CK_FloatingToIntegral:
            case CK_FloatingCast:
            case CK_IntegralToBoolean:
            case CK_FloatingToBoolean:
                return convert(scalarKind(c->getSubExpr()->getType()), scalarKind(c->getType()), laneValue(c->getSubExpr()));
            default:
                unsupported(std::string("cast ") + c->getCastKindName());
            }
        }
        if (auto* o = dyn_cast<BinaryOperator>(e)) {
            // Assignments and commas are refused inside expressions; expressionStatement handles
            // them at statement level, where the write can be masked.
            if (o->isAssignmentOp() || o->getOpcode() == BO_Comma)
                unsupported("assignment inside an expression");
            // binaryText drops the short circuit, so a right side with writes would run for lanes
            // that should have skipped it.
            if ((o->getOpcode() == BO_LAnd || o->getOpcode() == BO_LOr) && mayWrite(o->getRHS()))
                unsupported("writes on the right of && or ||");
            return binaryText(o->getOpcode(), o->getType(), lift(o->getLHS()), lift(o->getRHS()));
        }
        if (auto* u = dyn_cast<UnaryOperator>(e)) {
            switch (u->getOpcode()) {
            case UO_Minus:
                return "(-" + laneValue(u->getSubExpr()) + ")";
            case UO_Plus:
                return laneValue(u->getSubExpr());
            case UO_Not:
                return "(~" + laneValue(u->getSubExpr()) + ")";
            case UO_LNot:
                return "__l::lnot(" + laneValue(u->getSubExpr()) + ")";
            default:
                unsupported("unary operator");
            }
        }
        // Both branches are evaluated when the condition varies, so writes in either branch are
        // refused.
        if (auto* c = dyn_cast<ConditionalOperator>(e)) {
            if (mayWrite(c->getTrueExpr()) || mayWrite(c->getFalseExpr()))
                unsupported("writes in a conditional operator");
            // A uniform condition keeps ?: and picks one branch for all lanes; a varying one
            // selects per lane, e.g. c ? a : b becomes __l::sel(c, a, b) with each part lifted.
            if (!isVar(c->getCond()))
                return "(" + scalarText(c->getCond()) + " ? " + lift(c->getTrueExpr(), e->getType()) + " : " + lift(c->getFalseExpr(), e->getType()) + ")";
            return "__l::sel(" + lift(c->getCond()) + ", " + lift(c->getTrueExpr(), e->getType()) + ", " + lift(c->getFalseExpr(), e->getType()) + ")";
        }
        // User-defined operators go through userCall; library operators map to subscript, the
        // built-in binary forms or the unary forms, and compound assignments and all others are
        // refused here.
        if (auto* o = dyn_cast<CXXOperatorCallExpr>(e)) {
            auto* f = o->getDirectCallee();
            if (!f)
                unsupported("operator");
            std::vector<const Expr*> args(o->arg_begin(), o->arg_end());
            if (!isLibrary(f))
                return userCall(f, args);
            if (o->getOperator() == OO_Subscript)
                return subscript(args[0], args[1], e->getType());
            BinaryOperatorKind op;
            if (args.size() == 2 && operatorToBinary(o->getOperator(), op) && !BinaryOperator::isAssignmentOp(op)) {
                QualType p0 = f->getParamDecl(0)->getType(), p1 = f->getParamDecl(1)->getType();
                if (isa<CXXMethodDecl>(f))
                    unsupported("member operator");
                return binaryText(op, args[0]->getType(), lift(args[0], p0.getNonReferenceType()), lift(args[1], p1.getNonReferenceType()));
            }
            if (args.size() == 1) {
                if (o->getOperator() == OO_Minus)
                    return "(-" + lift(args[0]) + ")";
                if (o->getOperator() == OO_Plus)
                    return lift(args[0]);
                if (o->getOperator() == OO_Tilde)
                    return "(~" + lift(args[0]) + ")";
                if (o->getOperator() == OO_Exclaim)
                    return "__l::lnot(" + lift(args[0]) + ")";
            }
            unsupported("operator");
        }
        // Member function calls are refused; user functions go through userCall and the rest must
        // be known library functions.
        if (auto* c = dyn_cast<CallExpr>(e)) {
            if (isa<CXXMemberCallExpr>(c))
                unsupported("member function call");
            auto* f = c->getDirectCallee();
            if (!f)
                unsupported("indirect call");
            std::vector<const Expr*> args(c->arg_begin(), c->arg_end());
            if (!isLibrary(f))
                return userCall(f, args);
            return libraryCall(f, args);
        }
        // Only dot access to a data member is kept, e.g. s.f becomes (s).f on the lane struct,
        // whose field has the same name.
        if (auto* m = dyn_cast<MemberExpr>(e)) {
            if (m->isArrow() || !isa<FieldDecl>(m->getMemberDecl()))
                unsupported("member access");
            return "(" + laneValue(m->getBase()) + ")." + m->getMemberDecl()->getNameAsString();
        }
        // A swizzle read such as v.zy becomes __l::sw<2, 1>(v); any other pseudo-object here is a
        // property write.
        if (auto* p = dyn_cast<PseudoObjectExpr>(e)) {
            auto* ref = dyn_cast<MSPropertyRefExpr>(bare(p->getSyntacticForm()));
            if (!ref)
                unsupported("property write inside an expression");
            return "__l::sw<" + joinIndexes(swizzleIndexes(ref)) + ">(" + laneValue(ref->getBaseExpr()) + ")";
        }
        // Implicit casts are stripped from the base so a decayed array is indexed as the array
        // itself, letting subscript see its constant length.
        if (auto* a = dyn_cast<ArraySubscriptExpr>(e)) {
            const Expr* base = a->getBase();
            while (auto* c = dyn_cast<ImplicitCastExpr>(bare(base)))
                base = c->getSubExpr();
            return subscript(base, a->getIdx(), e->getType());
        }
        if (auto* c = dyn_cast<CXXConstructExpr>(e))
            return construct(c);
        // A braced list is written as its lane type followed by the translated list.
        if (auto* l = dyn_cast<InitListExpr>(e))
            return laneType(e->getType()) + initList(l);
        unsupported(std::string("expression ") + e->getStmtClassName());
    }

    // Rewrites a braced list element by element: value-initialised slots become {}, nested lists
    // recurse and other elements are lifted to their own type, e.g. { x, 1 } with int x varying
    // becomes { x, __lup((int)(1)) }.
    std::string initList(const InitListExpr* l)
    {
        std::string text = "{ ";
        for (unsigned i = 0; i < l->getNumInits(); ++i) {
            const Expr* x = l->getInit(i);
            if (isa<ImplicitValueInitExpr>(x)) {
                text += std::string(i ? ", " : "") + "{}";
                continue;
            }
            if (auto* inner = dyn_cast<InitListExpr>(bare(x)))
                text += std::string(i ? ", " : "") + initList(inner);
            else
                text += std::string(i ? ", " : "") + lift(x);
        }
        return text + " }";
    }

    std::string subscript(const Expr* base, const Expr* index, QualType elementType)
    {
        // A per-lane index reads a different element in each lane, which becomes a call of
        // __l::gather; a uniform index keeps ordinary indexing on the lane form of the base.
        if (isVar(index)) {
            if (isVar(base))
                unsupported("per-pixel index into a per-pixel array");
            QualType bt = base->getType().getCanonicalType().getNonReferenceType();
            int n = 0;
            char k;
            int vn;
            std::string pointer;
            // A constant array passes its length; a pointer passes 0 as length.
            if (auto* a = dyn_cast<ConstantArrayType>(bt.getTypePtr())) {
                n = int(a->getSize().getZExtValue());
                pointer = "(" + scalarText(base) + ")";
            } else if (bt->isPointerType()) {
                pointer = "(" + scalarText(base) + ")";
            } else if (metalVector(bt, k, vn)) {
                n = vn;
                pointer = "&(" + scalarText(base) + ")[0]";
            } else {
                unsupported("per-pixel index");
            }
            // Only scalar or vector elements can be gathered; records and arrays are refused.
            QualType et = elementType.getCanonicalType().getNonReferenceType().getUnqualifiedType();
            if (isUserRecord(et) || et->isArrayType())
                unsupported("per-pixel index into an array of records");
            // The index is converted to int lanes first, e.g. a uint index u gives __l::cv_ui(u).
            std::string idx = convert(scalarKind(index->getType()), 'i', laneValue(index));
            return "__l::gather<" + laneType(et) + ">(" + pointer + ", " + std::to_string(n) + ", " + idx + ")";
        }
        return "(" + laneValue(base) + ")[" + scalarText(index) + "]";
    }

    std::string construct(const CXXConstructExpr* c)
    {
        QualType t = c->getType();
        auto* ctor = c->getConstructor();
        std::vector<const Expr*> args(c->arg_begin(), c->arg_end());
        // A copy or move of one argument is the argument itself, lifted to the constructed type.
        if (ctor->isCopyOrMoveConstructor() && args.size() == 1)
            return lift(args[0], t);
        char kind;
        int n;
        // Metal vectors: no arguments give a value-initialised lane value, and matrices are built
        // through __l::mkm with each argument lifted to its parameter type.
        if (metalVector(t, kind, n)) {
            if (args.empty())
                return laneType(t) + " {}";
            if (kind == 'm') {
                std::string text = "__l::mkm<" + std::to_string(n) + ">(";
                for (size_t i = 0; i < args.size(); ++i)
                    text += (i ? ", " : "") + lift(args[i], ctor->getParamDecl(unsigned(i))->getType().getNonReferenceType());
                return text + ")";
            }
            char from;
            int fn;
            // A vector of the same size but another kind converts, e.g. float3 built from an int3
            // gives __l::cv_if(...).
            if (args.size() == 1 && metalVector(args[0]->getType(), from, fn) && from != kind && fn == n)
                return convert(from, kind, lift(args[0]));
            // One scalar argument is broadcast to every component through __l::splat.
            if (args.size() == 1 && scalarKind(ctor->getParamDecl(0)->getType()))
                return std::string("__l::splat<") + laneElement(kind) + ", " + std::to_string(n) + ">(" + lift(args[0], ctor->getParamDecl(0)->getType().getNonReferenceType()) + ")";
            // Anything else is built component-wise through __l::mk, each argument lifted to its
            // parameter type.
            std::string text = std::string("__l::mk<") + laneElement(kind) + ", " + std::to_string(n) + ">(";
            for (size_t i = 0; i < args.size(); ++i)
                text += (i ? ", " : "") + lift(args[i], ctor->getParamDecl(unsigned(i))->getType().getNonReferenceType());
            return text + ")";
        }
        // User structs may only be default-constructed here; any other construction is refused.
        if (isUserRecord(t) && args.empty())
            return laneType(t) + " {}";
        unsupported("construction of " + typeText(t));
    }

    // ---- statements ----
    bool needsBlend(const VarDecl* v) const
    {
        // A write must blend unless the variable was declared under the current mask in this
        // round. Variables not in declaredUnder, such as globals, writable reference parameters or
        // locals not yet reached, always blend. E.g. a local declared at the top and written
        // inside a varying if is written under a different mask id, so it blends.
        auto at = m_fn->declaredUnder.find(v);
        return at == m_fn->declaredUnder.end() || at->second != curId();
    }

    // Emits target = __l::sel(mask, value, target): lanes in the current mask take the new value
    // and the others keep the old one. A whole array can't be selected and is refused.
    std::string blended(const std::string& target, const std::string& value, QualType t)
    {
        t = t.getCanonicalType().getNonReferenceType();
        if (t->isArrayType())
            unsupported("array assignment");
        return target + " = __l::sel(" + cur() + ", " + value + ", " + target + ");";
    }

    // x = v, x op= v, ++x: `target` the lvalue, `value` the right side or
    // null for increments.
    void assignment(const Expr* whole, const Expr* target, BinaryOperatorKind op, const Expr* value)
    {
        // The root decides whether the write is varying and whether it must blend.
        const VarDecl* root = rootOf(target);
        if (!root)
            unsupported("assignment target");
        if (root->hasGlobalStorage())
            unsupported("write to a global");
        // The write is varying if the value or any part of the target, such as an index, names a
        // varying variable.
        bool varyingValue = isVar(value) || isVar(target);
        // A uniform root that gets a varying value, or is written under a narrower mask than it
        // was declared under, becomes varying. Nothing is emitted, since markVarying sets changed
        // and this round's output is thrown away; otherwise the statement is printed as written.
        if (!isVaryingVar(root)) {
            if (varyingValue || needsBlend(root)) {
                markVarying(root);
                return;
            }
            line(scalarText(whole) + ";");
            return;
        }
        const Expr* t = bare(target);
        QualType type = target->getType();
        // The new value of the target.
        auto valueOf = [&](const std::string& current) {
            // For compound forms the current value is combined with the right side by the plain
            // operator, e.g. x += y becomes (x + y). The right side is lifted at its own type, and
            // for increments it is a lifted 1 of the target type.
            if (op == BO_Assign)
                return lift(value, type);
            std::string rhs = value ? lift(value, BinaryOperator::isCompoundAssignmentOp(op) ? value->getType() : type) : std::string();
            if (!value) // increments: op is BO_Add or BO_Sub
                rhs = liftName(type) + "((" + typeText(type) + ")1)";
            BinaryOperatorKind plain = BinaryOperator::isCompoundAssignmentOp(op) ? BinaryOperator::getOpForCompoundAssignment(op) : op;
            return binaryText(plain, type, current, rhs);
        };
        if (auto* p = dyn_cast<PseudoObjectExpr>(t))
            t = bare(p->getSyntacticForm());
        // A swizzle write such as v.xy = w reads the current components with __l::sw and stores
        // through __l::sws, or through __l::swsm with the mask when lanes outside it must keep
        // their components.
        if (auto* ref = dyn_cast<MSPropertyRefExpr>(t)) {
            auto idx = swizzleIndexes(ref);
            std::string base = laneValue(ref->getBaseExpr());
            std::string current = "__l::sw<" + joinIndexes(idx) + ">(" + base + ")";
            std::string v = valueOf(current);
            if (needsBlend(root))
                line("__l::swsm<" + joinIndexes(idx) + ">(" + base + ", " + v + ", " + cur() + ");");
            else
                line("__l::sws<" + joinIndexes(idx) + ">(" + base + ", " + v + ");");
            return;
        }
        // The target text is used both as the value read and as the place written, twice in a
        // blend, so side effects in it would run more than once.
        if (mayWrite(target))
            unsupported("writes inside an assignment target");
        std::string lhs = laneValue(target);
        std::string v = valueOf(lhs);
        if (needsBlend(root))
            line(blended(lhs, v, type));
        else
            line(lhs + " = " + v + ";");
    }

    // Handles an expression used as a statement. Commas split into statements in order, and the
    // built-in, library-operator and property forms of assignment and increment all go to
    // assignment. A call of a user function becomes its lane call, or stays as written when no
    // argument varies; anything else that may write is refused, and the rest has no effect and
    // emits nothing.
    void expressionStatement(const Expr* e)
    {
        e = bare(e);
        if (auto* b = dyn_cast<BinaryOperator>(e)) {
            if (b->getOpcode() == BO_Comma) {
                expressionStatement(b->getLHS());
                expressionStatement(b->getRHS());
                return;
            }
            if (b->isAssignmentOp()) {
                assignment(e, b->getLHS(), b->getOpcode(), b->getRHS());
                return;
            }
        }
        if (auto* u = dyn_cast<UnaryOperator>(e); u && u->isIncrementDecrementOp()) {
            assignment(e, u->getSubExpr(), u->isIncrementOp() ? BO_Add : BO_Sub, nullptr);
            return;
        }
        if (auto* o = dyn_cast<CXXOperatorCallExpr>(e); o && o->getDirectCallee()) {
            BinaryOperatorKind op;
            auto* m = dyn_cast_or_null<CXXMethodDecl>(o->getDirectCallee());
            // Defaulted or implicit copy and move assignment of a user struct is treated as a
            // plain assignment; an operator= written in the source is not.
            bool plainCopy = m && (m->isCopyAssignmentOperator() || m->isMoveAssignmentOperator()) && (m->isDefaulted() || m->isImplicit());
            if (o->getNumArgs() == 2 && operatorToBinary(o->getOperator(), op) && BinaryOperator::isAssignmentOp(op) && (plainCopy || isLibrary(o->getDirectCallee()))) {
                assignment(e, o->getArg(0), op, o->getArg(1));
                return;
            }
            if ((o->getOperator() == OO_PlusPlus || o->getOperator() == OO_MinusMinus) && isLibrary(o->getDirectCallee())) {
                assignment(e, o->getArg(0), o->getOperator() == OO_PlusPlus ? BO_Add : BO_Sub, nullptr);
                return;
            }
        }
        if (auto* p = dyn_cast<PseudoObjectExpr>(e)) {
            const Expr* s = bare(p->getSyntacticForm());
            if (auto* b = dyn_cast<BinaryOperator>(s); b && b->isAssignmentOp()) {
                assignment(e, b->getLHS(), b->getOpcode(), b->getRHS());
                return;
            }
            if (auto* u = dyn_cast<UnaryOperator>(s); u && u->isIncrementDecrementOp()) {
                assignment(e, u->getSubExpr(), u->isIncrementOp() ? BO_Add : BO_Sub, nullptr);
                return;
            }
        }
        if (auto* c = dyn_cast<CallExpr>(e); c && !isa<CXXOperatorCallExpr>(c) && c->getDirectCallee() && !isLibrary(c->getDirectCallee())) {
            std::vector<const Expr*> args(c->arg_begin(), c->arg_end());
            std::string call = userCall(c->getDirectCallee(), args);
            line((call.empty() ? scalarText(e) : call) + ";");
            return;
        }
        if (mayWrite(e))
            unsupported(std::string("statement with writes: ") + e->getStmtClassName());
        // No effect.
    }

    // Emits one local declaration. Static and global locals are printed unchanged, and refused
    // once they have become varying.
    void declaration(const VarDecl* v)
    {
        if (v->isStaticLocal() || v->hasGlobalStorage()) {
            if (isVaryingVar(v))
                unsupported("static local written per pixel");
            std::string s;
            llvm::raw_string_ostream os(s);
            v->print(os, m_policy);
            line(os.str() + ";");
            return;
        }
        // Records the current mask, so writes under this same mask need no blend.
        m_fn->declaredUnder[v] = curId();
        const Expr* init = v->getInit();
        // A uniform variable with a varying initialiser becomes varying, which forces another
        // round; a uniform one is printed as written.
        if (!isVaryingVar(v) && init && isVar(init))
            markVarying(v);
        if (!isVaryingVar(v)) {
            std::string s;
            llvm::raw_string_ostream os(s);
            v->print(os, m_policy);
            line(os.str() + ";");
            return;
        }
        QualType t = v->getType();
        if (t->isReferenceType())
            unsupported("local reference");
        std::string decl = laneDeclarator(t, v->getNameAsString());
        if (!init) {
            line(decl + " {};");
            return;
        }
        // A varying variable gets its lane type and a translated braced list, {} for a default
        // construction, or its lifted initialiser.
        const Expr* b = bare(init);
        if (auto* l = dyn_cast<InitListExpr>(b)) {
            line(decl + " = " + initList(l) + ";");
            return;
        }
        if (auto* c = dyn_cast<CXXConstructExpr>(b); c && c->getNumArgs() == 0) {
            line(decl + " {};");
            return;
        }
        // An array initialised from another array has no lane form.
        if (t->isArrayType())
            unsupported("array initialised from an array");
        line(decl + " = " + lift(init, t) + ";");
    }

    // Lanes that leave: drops the current lanes from every mask from
    // `from` to the innermost.
    void leave(size_t from)
    {
        // The current mask is copied first, since it is the last mask on the stack and is itself
        // cleared in the loop. E.g. with masks __t, __lp0, __b1 and from 1, a break emits { __l::M
        // __j4 = __b1; __lp0 &= ~__j4; __b1 &= ~__j4; }.
        std::string j = fresh("j");
        line("{ __l::M " + j + " = " + cur() + ";");
        for (size_t i = from; i < m_fn->masks.size(); ++i)
            line("  " + m_fn->masks[i].name + " &= ~" + j + ";");
        line("}");
    }

    // Every push takes a new id, so two masks never share an id.
    void pushMask(const std::string& name) { m_fn->masks.push_back({ m_fn->counter++, name }); }

    // Whether a loop body holds a jump out of it that some lanes may take
    // and others not.
    bool divergentExit(const Stmt* s, int depth, bool inNestedLoop) const
    {
        if (!s)
            return false;
        // depth counts enclosing varying ifs and masked inner loops inside the body; a return
        // under any of them leaves with some lanes only.
        if (isa<ReturnStmt>(s) && depth > 0)
            return true;
        // break and continue inside a nested loop belong to that loop, so only those of this loop
        // count.
        if ((isa<BreakStmt>(s) || isa<ContinueStmt>(s)) && !inNestedLoop && depth > 0)
            return true;
        if (auto* i = dyn_cast<IfStmt>(s)) {
            int d = depth + (isVar(i->getCond()) ? 1 : 0);
            return divergentExit(i->getThen(), d, inNestedLoop) || divergentExit(i->getElse(), d, inNestedLoop);
        }
        if (isa<ForStmt>(s) || isa<WhileStmt>(s) || isa<DoStmt>(s)) {
            const Expr* cond = isa<ForStmt>(s) ? cast<ForStmt>(s)->getCond() : isa<WhileStmt>(s) ? cast<WhileStmt>(s)->getCond() : cast<DoStmt>(s)->getCond();
            const Stmt* body = isa<ForStmt>(s) ? cast<ForStmt>(s)->getBody() : isa<WhileStmt>(s) ? cast<WhileStmt>(s)->getBody() : cast<DoStmt>(s)->getBody();
            // A nested loop adds a level when its own condition varies or it has a divergent exit;
            // its body is then searched with inNestedLoop set, so only returns in it count.
            int d = depth + (isVar(cond) || divergentExit(body, 0, false) ? 1 : 0);
            return divergentExit(body, d, true);
        }
        // Any switch counts as divergent, which makes the enclosing loop masked.
        if (isa<SwitchStmt>(s))
            return true;
        for (const Stmt* c : s->children())
            if (divergentExit(c, depth, inNestedLoop))
                return true;
        return false;
    }

    // Any return at any depth, including inside nested loops.
    static bool containsReturn(const Stmt* s)
    {
        if (!s)
            return false;
        if (isa<ReturnStmt>(s))
            return true;
        for (const Stmt* c : s->children())
            if (containsReturn(c))
                return true;
        return false;
    }

    // Emits lane code for one statement under the current mask.
    void statement(const Stmt* s)
    {
        if (!s || isa<NullStmt>(s))
            return;
        if (auto* c = dyn_cast<CompoundStmt>(s)) {
            line("{");
            ++m_fn->indent;
            for (const Stmt* x : c->body())
                statement(x);
            --m_fn->indent;
            line("}");
            return;
        }
        // Variables go to declaration; using declarations, using directives and typedefs are
        // printed as written.
        if (auto* d = dyn_cast<DeclStmt>(s)) {
            for (const Decl* x : d->decls()) {
                if (auto* v = dyn_cast<VarDecl>(x))
                    declaration(v);
                else if (isa<UsingDirectiveDecl>(x) || isa<UsingDecl>(x) || isa<TypedefNameDecl>(x)) {
                    std::string t;
                    llvm::raw_string_ostream os(t);
                    x->print(os, m_policy);
                    line(os.str() + ";");
                } else
                    unsupported("local declaration");
            }
            return;
        }
        if (auto* e = dyn_cast<Expr>(s)) {
            expressionStatement(e);
            return;
        }
        if (auto* i = dyn_cast<IfStmt>(s)) {
            // If statements with an init, a condition variable or constexpr are refused.
            if (i->getInit() || i->getConditionVariable() || i->isConstexpr())
                unsupported("if with a declaration");
            // A uniform condition keeps a plain if: all active lanes take the same branch, so the
            // mask stays as it is.
            if (!isVar(i->getCond())) {
                line("if (" + scalarText(i->getCond()) + ") {");
                ++m_fn->indent;
                statement(i->getThen());
                --m_fn->indent;
                if (i->getElse()) {
                    line("} else {");
                    ++m_fn->indent;
                    statement(i->getElse());
                    --m_fn->indent;
                }
                line("}");
                return;
            }
            // A varying condition is computed once, then the then-mask is cur & c and the
            // else-mask cur & ~c. E.g. if (x > 0) under __t gives __c0 = (x > lifted 0), __m1 =
            // __t & __c0 and __m2 = __t & ~__c0.
            std::string c = fresh("c"), t = fresh("m"), f = fresh("m");
            line("{");
            ++m_fn->indent;
            line("__l::M " + c + " = " + lift(i->getCond()) + ";");
            line("__l::M " + t + " = " + cur() + " & " + c + ";");
            if (i->getElse())
                line("__l::M " + f + " = " + cur() + " & ~" + c + ";");
            // Each branch runs only when some lane is active in its mask, and runs under that
            // mask.
            line("if (__l::some(" + t + ")) {");
            ++m_fn->indent;
            pushMask(t);
            statement(i->getThen());
            m_fn->masks.pop_back();
            --m_fn->indent;
            line("}");
            if (i->getElse()) {
                line("if (__l::some(" + f + ")) {");
                ++m_fn->indent;
                pushMask(f);
                statement(i->getElse());
                m_fn->masks.pop_back();
                --m_fn->indent;
                line("}");
            }
            --m_fn->indent;
            line("}");
            return;
        }
        if (isa<ForStmt>(s) || isa<WhileStmt>(s) || isa<DoStmt>(s)) {
            loop(s);
            return;
        }
        // In a plain loop break and continue stay as written. In a masked loop break clears lanes
        // from the loop mask inward, and continue only from the body mask, so those lanes skip the
        // rest of this pass and come back in the next.
        if (isa<BreakStmt>(s) || isa<ContinueStmt>(s)) {
            if (m_fn->loops.empty())
                unsupported("break outside a loop");
            Loop& l = m_fn->loops.back();
            if (!l.masked) {
                line(isa<BreakStmt>(s) ? "break;" : "continue;");
                return;
            }
            leave(isa<BreakStmt>(s) ? l.outer : l.body);
            return;
        }
        // At the top mask a return ends the function for every active lane. Under a narrower mask
        // the lanes leave every mask from the function mask inward so later code runs for the
        // others, and later top-level returns then blend with __rv too.
        if (auto* r = dyn_cast<ReturnStmt>(s)) {
            const Expr* v = r->getRetValue();
            bool atTop = m_fn->masks.size() == 1;
            if (!atTop)
                m_fn->varyingReturn = true;
            // Void returns still keep the side effects of their value.
            if (!v || m_fn->resultType == "void") {
                if (v && mayWrite(v))
                    expressionStatement(v);
                if (atTop)
                    line("return;");
                else
                    leave(0);
                return;
            }
            std::string value = lift(v, m_fn->decl->getReturnType());
            if (atTop) {
                line(m_fn->varyingReturn ? "return __l::sel(" + cur() + ", " + value + ", __rv);" : "return " + value + ";");
                return;
            }
            // Lanes of the current mask store their result in __rv before they leave.
            line("__rv = __l::sel(" + cur() + ", " + value + ", __rv);");
            leave(0);
            return;
        }
        unsupported(std::string("statement ") + s->getStmtClassName());
    }

    // Translates for, while and do loops into either a plain C++ loop or a masked loop.
    void loop(const Stmt* s)
    {
        const Stmt* init = nullptr;
        const Expr* cond = nullptr;
        const Expr* inc = nullptr;
        const Stmt* body = nullptr;
        bool isDo = false;
        if (auto* f = dyn_cast<ForStmt>(s)) {
            if (f->getConditionVariable())
                unsupported("for with a condition declaration");
            init = f->getInit();
            cond = f->getCond();
            inc = f->getInc();
            body = f->getBody();
        } else if (auto* w = dyn_cast<WhileStmt>(s)) {
            if (w->getConditionVariable())
                unsupported("while with a condition declaration");
            cond = w->getCond();
            body = w->getBody();
        } else {
            auto* d = cast<DoStmt>(s);
            cond = d->getCond();
            body = d->getBody();
            isDo = true;
        }
        // A return inside a loop that runs under a narrowed mask leaves
        // with some lanes only: the loop must be able to end for the rest.
        bool masked = isVar(cond) || divergentExit(body, 0, false) || (m_fn->masks.size() > 1 && containsReturn(body));
        // The loop is masked when its condition varies or its body has an exit some lanes may take
        // without the others; either form sits in its own block, so the init and the loop masks
        // are scoped to it.
        line("{");
        ++m_fn->indent;
        if (!masked) {
            // The same trip count for every lane: a plain loop.
            statement(init);
            // The increment goes into the for header as an expression, so a continue emitted in
            // the body still reaches it.
            std::string incText = inc ? incrementText(inc) : std::string();
            // Both indexes set to npos mark a plain loop.
            m_fn->loops.push_back({ size_t(-1), size_t(-1), false });
            if (isDo)
                line("do {");
            else
                line("for (; " + (cond ? scalarText(cond) : std::string()) + "; " + incText + ") {");
            ++m_fn->indent;
            statement(body);
            --m_fn->indent;
            m_fn->loops.pop_back();
            line(isDo ? "} while (" + scalarText(cond) + ");" : "}");
            --m_fn->indent;
            line("}");
            return;
        }
        // lp holds lanes still looping and is narrowed by a varying condition each pass; the body
        // runs under bm, a fresh copy of lp each pass, so continue only clears a lane for the rest
        // of that pass. The loop ends once lp has no lanes left, or at once when a uniform
        // condition fails.
        std::string lp = fresh("lp"), bm = fresh("b");
        line("__l::M " + lp + " = " + cur() + ";");
        pushMask(lp);
        size_t outer = m_fn->masks.size() - 1;
        statement(init);
        line("for (;;) {");
        ++m_fn->indent;
        auto check = [&] {
            if (!cond)
                return;
            // lp &= cond: lanes that fail the condition stay out for the rest of the loop.
            if (isVar(cond))
                line(lp + " &= " + lift(cond) + ";");
            else
                line("if (!(" + scalarText(cond) + ")) break;");
        };
        if (!isDo)
            check();
        line("if (!__l::some(" + lp + ")) break;");
        line("__l::M " + bm + " = " + lp + ";");
        pushMask(bm);
        // bm was pushed just above lp, so its stack index is outer + 1.
        m_fn->loops.push_back({ outer, outer + 1, true });
        statement(body);
        m_fn->loops.pop_back();
        m_fn->masks.pop_back();
        // The increment runs after bm is popped, under lp: lanes that continued are still in lp
        // and increment, while lanes that broke are not.
        if (inc)
            expressionStatement(inc);
        // A do loop tests its condition after the body.
        if (isDo) {
            check();
            line("if (!__l::some(" + lp + ")) break;");
        }
        --m_fn->indent;
        line("}");
        m_fn->masks.pop_back();
        --m_fn->indent;
        line("}");
    }

    // The increment of a plain loop, as an expression.
    std::string incrementText(const Expr* inc)
    {
        // Renders the increment through expressionStatement into a scratch buffer, then restores
        // the real output and indent.
        std::string saved = m_fn->out;
        int indent = m_fn->indent;
        m_fn->out.clear();
        m_fn->indent = 0;
        expressionStatement(inc);
        std::string text = m_fn->out;
        m_fn->out = saved;
        m_fn->indent = indent;
        // Statements become a comma expression.
        std::string expr;
        // Joins the emitted lines into one comma expression, e.g. lines ++i; and j += 2; become
        // (++i), (j += 2); a line with a brace can't sit in an expression and is refused.
        std::istringstream lines(text);
        std::string l;
        while (std::getline(lines, l)) {
            if (l.empty())
                continue;
            if (l.back() == ';')
                l.pop_back();
            if (l.find('{') != std::string::npos)
                unsupported("increment");
            expr += (expr.empty() ? "" : ", ") + std::string("(") + l + ")";
        }
        return expr;
    }

    // Translated functions by declaration and signature, so each version is emitted once.
    std::map<std::pair<const FunctionDecl*, std::vector<bool>>, std::string> m_laneFunctions;
    // Functions being translated on the current call chain; meeting one again means recursion.
    std::set<const FunctionDecl*> m_inProgress;

    // Returns the name of the lane version of f for the given signature, translating and emitting
    // it first if needed. The body is translated in rounds; a round that makes a new variable
    // varying is thrown away and the next starts with the larger set. The set only grows and is
    // finite, so the rounds settle; more than 50 are refused.
    std::string laneFunction(const FunctionDecl* f, const std::vector<bool>& signature)
    {
        auto key = std::make_pair(f, signature);
        if (auto at = m_laneFunctions.find(key); at != m_laneFunctions.end())
            return at->second;
        if (m_inProgress.count(f))
            unsupported("recursion");
        if (f->isVariadic() || isa<CXXMethodDecl>(f))
            unsupported("function " + f->getNameAsString());
        m_inProgress.insert(f);
        // e.g. the first translated function main, with nothing cached and itself in progress, is
        // named __L1_main; functions without an identifier, such as operators, use op.
        std::string name = "__L" + std::to_string(m_laneFunctions.size() + m_inProgress.size()) + "_" + (f->getIdentifier() ? f->getName().str() : std::string("op"));

        Function fn;
        fn.decl = f;
        // The caller's Function is saved, since this runs from within another function's
        // translation or from entry.
        Function* saved = m_fn;
        m_fn = &fn;
        for (size_t i = 0; i < signature.size(); ++i)
            if (signature[i])
                fn.varying.insert(f->getParamDecl(unsigned(i)));
        QualType rt = f->getReturnType();
        // Uses the lane type of the result, or void.
        fn.resultType = rt->isVoidType() ? "void" : laneType(rt);
        std::string body;
        for (int round = 0;; ++round) {
            if (round > 50)
                unsupported("analysis does not settle");
            fn.changed = false;
            fn.out.clear();
            fn.masks.clear();
            fn.loops.clear();
            fn.declaredUnder.clear();
            fn.varyingReturn = false;
            fn.counter = 0;
            fn.indent = 1;
            pushMask("__t");
            // Value parameters count as declared under the function mask, so writes to them at top
            // level need no blend; writable references are left out, so every write through them
            // blends with the caller's lanes.
            for (size_t i = 0; i < signature.size(); ++i) {
                auto* p = f->getParamDecl(unsigned(i));
                if (!p->getType()->isReferenceType() || p->getType().getNonReferenceType().isConstQualified())
                    fn.declaredUnder[p] = curId();
            }
            // Parameters written in the body are copies, so they may become per-pixel.
            std::string params, copies;
            for (size_t i = 0; i < signature.size(); ++i) {
                auto* p = f->getParamDecl(unsigned(i));
                QualType pt = p->getType();
                std::string pname = p->getNameAsString();
                if (pname.empty())
                    pname = "__unnamed" + std::to_string(i);
                // A parameter written with a varying value becomes varying even when its argument
                // was uniform.
                bool v = isVaryingVar(p);
                // A reference to a uniform argument can't be replaced by a lane copy, so this case
                // is refused.
                if (v && !signature[i] && pt->isReferenceType() && !pt.getNonReferenceType().isConstQualified())
                    unsupported("reference parameter written per pixel");
                params += ", ";
                if (v && !signature[i]) {
                    // A uniform argument that the body writes per pixel: a lane copy.
                    params += typeText(pt) + " " + pname + "__s";
                    copies += "    " + laneType(pt) + " " + pname + " = " + liftName(pt) + "(" + pname + "__s);\n";
                } else if (v) {
                    if (pt->isReferenceType() && !pt.getNonReferenceType().isConstQualified())
                        params += laneType(pt) + "& " + pname;
                    else
                        params += laneType(pt) + " " + pname;
                } else {
                    std::string s;
                    llvm::raw_string_ostream os(s);
                    p->print(os, m_policy);
                    params += os.str();
                }
            }
            fn.out.clear();
            // __t, the function's top mask, starts as the caller's mask __mf.
            line("__l::M __t = __mf;");
            fn.out += copies;
            // The __rv declaration is inserted here, after the parameter copies, once a return
            // under a narrowed mask has been seen.
            size_t rvAt = fn.out.size();
            statement(f->getBody());
            // The varying set grew this round; start again.
            if (fn.changed)
                continue;
            // Falling off the end returns __rv with the blended results, or a value-initialised
            // result.
            if (fn.resultType != "void") {
                if (fn.varyingReturn)
                    fn.out.insert(rvAt, "    " + fn.resultType + " __rv {};\n");
                if (fn.varyingReturn)
                    line("return __rv;");
                else
                    line("return " + fn.resultType + " {};");
            }
            body = "static inline " + fn.resultType + " " + name + "(__l::M __mf" + params + ")\n{\n" + fn.out + "}\n";
            break;
        }
        // Reached only after a full round; caching and emitting happen only on success.
        m_fn = saved;
        m_inProgress.erase(f);
        m_laneFunctions[key] = name;
        m_functions += body;
        return name;
    }

    // ---- entry points ----
    struct FindCall : RecursiveASTVisitor<FindCall> {
        // Records the first call that accept approves; later matches are ignored while the
        // traversal goes on.
        std::function<bool(const CallExpr*)> accept;
        const CallExpr* found = nullptr;
        bool VisitCallExpr(CallExpr* c)
        {
            if (!found && accept(c))
                found = c;
            return true;
        }
    };

    // Builds one exported entry function from a generated pixel loop: it finds the __tsv_color_of
    // call, unwraps its argument to the shader call, classifies the shader's arguments and calls
    // the shader's lane version once per batch of lanes.
    std::string entry(const FunctionDecl* entryFn, const std::string& base, bool probe)
    {
        // The call of the shader's function in the pixel loop, inside
        // __tsv::pack(__tsv_color_of(...)) or the probe's store.
        FindCall colour;
        // Matches the callee by plain name, in any namespace.
        colour.accept = [](const CallExpr* c) { auto* f = c->getDirectCallee(); return f && f->getName() == "__tsv_color_of"; };
        colour.TraverseStmt(const_cast<Stmt*>(entryFn->getBody()));
        if (!colour.found)
            unsupported("entry without a colour");
        const CallExpr* colourCall = colour.found;
        const Expr* shaderCallExpr = bare(colourCall->getArg(0));
        // Implicit casts and a one-argument construction around the shader call are unwrapped, so
        // shaderCall is the call itself.
        while (auto* c = dyn_cast<ImplicitCastExpr>(shaderCallExpr))
            shaderCallExpr = bare(c->getSubExpr());
        if (auto* c = dyn_cast<CXXConstructExpr>(shaderCallExpr); c && c->getNumArgs() == 1)
            shaderCallExpr = bare(c->getArg(0));
        auto* shaderCall = dyn_cast<CallExpr>(shaderCallExpr);
        if (!shaderCall || !shaderCall->getDirectCallee())
            unsupported("entry call");
        const FunctionDecl* shader = shaderCall->getDirectCallee();

        Function fn;
        fn.decl = entryFn;
        m_fn = &fn;
        pushMask("__m");
        fn.indent = 2;
        // Per-pixel inputs: the position and what is built from it.
        std::string prologue;
        std::vector<const Expr*> args(shaderCall->arg_begin(), shaderCall->arg_end());
        std::vector<bool> signature;
        std::string argText;
        const VarDecl* posVar = nullptr;
        // __pos must be declared directly in the body of a for loop at the top of the entry.
        for (const Stmt* s : cast<CompoundStmt>(entryFn->getBody())->body()) {
            if (auto* f = dyn_cast<ForStmt>(s)) {
                for (const Stmt* x : cast<CompoundStmt>(f->getBody())->body())
                    if (auto* d = dyn_cast<DeclStmt>(x))
                        for (auto* dd : d->decls())
                            if (auto* v = dyn_cast<VarDecl>(dd); v && v->getName() == "__pos")
                                posVar = v;
            }
        }
        if (!posVar)
            unsupported("entry without a position");
        // __pos is the only varying variable here, so any other argument built from it is refused
        // below as per-pixel.
        fn.varying.insert(posVar);
        fn.declaredUnder[posVar] = curId();
        std::string hoisted;
        // Top-level declarations of variables starting with __k are copied verbatim before the
        // generated loop, since uniform arguments are passed as their source text and may name
        // them.
        for (const Stmt* s : cast<CompoundStmt>(entryFn->getBody())->body()) {
            if (auto* d = dyn_cast<DeclStmt>(s)) {
                for (auto* dd : d->decls())
                    if (auto* v = dyn_cast<VarDecl>(dd); v && v->getName().startswith("__k")) {
                        auto range = CharSourceRange::getTokenRange(d->getSourceRange());
                        hoisted += "    " + Lexer::getSourceText(range, m_sources, m_ctx.getLangOpts()).str() + ";\n";
                    }
            }
        }
        for (size_t i = 0; i < args.size(); ++i) {
            const Expr* a = bare(args[i]);
            while (auto* c = dyn_cast<ImplicitCastExpr>(a))
                a = bare(c->getSubExpr());
            // Strips casts, then a copy or move construction, then casts again, to reach the
            // expression the argument was built from.
            if (auto* c = dyn_cast<CXXConstructExpr>(a); c && c->getNumArgs() == 1 && c->getConstructor()->isCopyOrMoveConstructor())
                a = bare(c->getArg(0));
            while (auto* c = dyn_cast<ImplicitCastExpr>(a))
                a = bare(c->getSubExpr());
            argText += ", ";
            // A variable starting with __a is the stage input: rebuilt as a lane struct whose
            // position member is set to __pos.
            if (auto* r = dyn_cast<DeclRefExpr>(a); r && r->getDecl()->getName().startswith("__a")) {
                // The stage input: a record whose position member is bound.
                QualType st = r->getType();
                if (!isUserRecord(st))
                    unsupported("stage input of this type");
                // An empty member means no setter was found, and the input stays
                // value-initialised.
                std::string member = positionMember(st);
                std::string lt = laneType(st);
                std::string name = "__in" + std::to_string(i);
                prologue += "        " + lt + " " + name + " {};\n";
                if (!member.empty())
                    prologue += "        " + name + "." + member + " = __pos;\n";
                argText += name;
                signature.push_back(true);
                continue;
            }
            // position_value must return a float4 and becomes __pos itself.
            if (auto* c = dyn_cast<CallExpr>(a); c && c->getDirectCallee() && c->getDirectCallee()->getName() == "position_value") {
                char k;
                int n;
                if (!metalVector(c->getType(), k, n) || k != 'f' || n != 4)
                    unsupported("position of this type");
                argText += "__pos";
                signature.push_back(true);
                continue;
            }
            // Any other argument must be uniform and is passed as written.
            if (isVar(a))
                unsupported("per-pixel argument");
            argText += scalarText(args[i]);
            signature.push_back(false);
        }
        std::string lane = laneFunction(shader, signature);
        m_fn = &fn;
        // The colour: a float4, or a record with a colour member.
        std::string colourText = lane + "(__m" + argText + ")";
        QualType rt = shader->getReturnType();
        char k;
        int n;
        // A result other than a float4 must be a user struct, turned into a colour by the lane
        // version of __tsv_color_of with its one argument varying.
        if (!(metalVector(rt, k, n) && k == 'f' && n == 4)) {
            auto* of = colourCall->getDirectCallee();
            if (!of || !of->hasBody() || !isUserRecord(rt))
                unsupported("result of this type");
            std::vector<bool> sig = { true };
            std::string conv = laneFunction(of, sig);
            colourText = conv + "(__m, " + colourText + ")";
        }
        // The generated loop walks the span W pixels at a time. __m enables lanes below the
        // remaining count, so the last batch may be partial. __pos holds each pixel centre x +
        // 0.5, the row centre y, a depth moved from z0 by dzdx per pixel, and w = 1. The colour is
        // packed and stored for active lanes, or for a probe written at four floats per pixel; the
        // void casts silence unused-variable warnings.
        std::string name = probe ? "__tsv_probe_lanes_" + base : "__tsv_lanes_" + base;
        std::string text = "extern \"C\" __attribute__((visibility(\"default\"))) void " + name + "(const __tsv::Span* __s" + (probe ? ", float* __probe" : "") + ") {\n"
            "    using __P = __tsv::params<decltype(&" + shader->getQualifiedNameAsString() + ")>;\n"
            "    const void* const* __b = __s->buffers;\n"
            "    const float __py = float(__s->y) + 0.5f;\n"
            "    const int __x0 = __s->x0;\n"
            "    const int __n = __s->x1 - __s->x0;\n"
            "    const float __z0 = __s->z0, __dz = __s->dzdx;\n"
            + hoisted +
            "    for (int __i = 0; __i < __n; __i += __l::W) {\n"
            "        const __l::M __m = __l::iota() < (__n - __i);\n"
            "        const __l::V<__l::F, 4> __pos = { __l::cv_if(__x0 + __i + __l::iota()) + 0.5f, __l::F(__py), __z0 + __dz * __l::cv_if(__i + __l::iota()), __l::F(1.0f) };\n"
            + prologue +
            "        const __l::V<__l::F, 4> __c = " + colourText + ";\n"
            + (probe ? "        __l::storeProbe(__probe + 4 * __i, __c, __n - __i);\n" : "        __l::store(__s->out + __i, __l::pack(__c), __n - __i);\n") +
            "    }\n"
            "    (void)__b; (void)__py; (void)__x0; (void)__z0; (void)__dz;\n"
            "}\n";
        m_fn = nullptr;
        return text;
    }

    // The member that the generated position setter of a record writes.
    std::string positionMember(QualType record)
    {
        // Looks for a non-template global __tsv_set_position with two parameters whose first is
        // this record and whose body is one assignment to a member, and returns that member's
        // name.
        for (Decl* d : m_ctx.getTranslationUnitDecl()->decls()) {
            auto* f = dyn_cast<FunctionDecl>(d);
            if (!f || f->getName() != "__tsv_set_position" || f->getNumParams() != 2 || !f->hasBody() || f->isTemplated())
                continue;
            QualType p = f->getParamDecl(0)->getType().getNonReferenceType().getCanonicalType().getUnqualifiedType();
            if (p != record.getCanonicalType().getUnqualifiedType())
                continue;
            auto* body = dyn_cast<CompoundStmt>(f->getBody());
            // A matching setter with any other shape is refused instead of skipped.
            if (!body || body->size() != 1)
                unsupported("position setter");
            const Expr* e = dyn_cast<Expr>(body->body_front());
            const Expr* target = nullptr;
            if (auto* b = dyn_cast_or_null<BinaryOperator>(e ? bare(e) : nullptr))
                target = b->getLHS();
            else if (auto* o = dyn_cast_or_null<CXXOperatorCallExpr>(e ? bare(e) : nullptr))
                target = o->getArg(0);
            auto* m = target ? dyn_cast<MemberExpr>(bare(target)) : nullptr;
            if (!m)
                unsupported("position setter");
            return m->getMemberDecl()->getNameAsString();
        }
        // No matching setter gives an empty name.
        return {};
    }

    ASTContext& m_ctx;
    SourceManager& m_sources;
    PrintingPolicy m_policy;
    std::map<const CXXRecordDecl*, std::string> m_structNames;
    std::string m_structs;
    std::string m_functions;
};

// Runs the rewriter once the whole translation unit is parsed.
class Consumer : public ASTConsumer {
public:
    Consumer(std::string& out, std::string& why) : m_out(out), m_why(why) { }
    void HandleTranslationUnit(ASTContext& context) override
    {
        // A source with errors is not rewritten; the reason is recorded instead.
        if (context.getDiagnostics().hasErrorOccurred()) {
            m_why = "the source has errors";
            return;
        }
        Rewriter r(context);
        m_out = r.run(m_why);
    }

private:
    std::string& m_out;
    std::string& m_why;
};

class Action : public ASTFrontendAction {
public:
    Action(std::string& out, std::string& why) : m_out(out), m_why(why) { }
    // Each consumer writes into the same caller-owned strings.
    std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance&, llvm::StringRef) override { return std::make_unique<Consumer>(m_out, m_why); }

private:
    std::string& m_out;
    std::string& m_why;
};

}

// Returns the lane source for the compile described by arguments, or empty text with why set. The
// driver is used only to turn the command line into its single -cc1 job, and those arguments then
// configure a compiler instance that only parses.
std::string laneEntries(const char* clangPath, const std::vector<std::string>& arguments, std::string& why)
{
    std::string out, diagnostics;
    llvm::raw_string_ostream os(diagnostics);
    llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> options(new clang::DiagnosticOptions());
    llvm::IntrusiveRefCntPtr<clang::DiagnosticIDs> ids(new clang::DiagnosticIDs());
    // Driver and parse diagnostics are printed into a string, not to the terminal.
    clang::DiagnosticsEngine driverDiagnostics(ids, &*options, new clang::TextDiagnosticPrinter(os, &*options));
    clang::driver::Driver driver(clangPath, llvm::sys::getDefaultTargetTriple(), driverDiagnostics);
    std::vector<const char*> argv = { clangPath };
    for (auto& a : arguments)
        argv.push_back(a.c_str());
    std::unique_ptr<clang::driver::Compilation> compilation(driver.BuildCompilation(argv));
    // Driver errors, or any number of jobs other than one, give no text.
    if (!compilation || compilation->containsError() || compilation->getJobs().size() != 1) {
        why = "no compile job";
        return {};
    }
    const auto& jobArgs = compilation->getJobs().begin()->getArguments();
    if (jobArgs.empty() || std::string(jobArgs[0]) != "-cc1") {
        why = "unexpected compile job";
        return {};
    }
    auto instance = std::make_unique<clang::CompilerInstance>();
    llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> parseOptions(new clang::DiagnosticOptions());
    clang::DiagnosticsEngine parseDiagnostics(ids, &*parseOptions, new clang::TextDiagnosticPrinter(os, &*parseOptions));
    // Skips the leading -cc1 itself.
    llvm::ArrayRef<const char*> cc1(jobArgs.data() + 1, jobArgs.size() - 1);
    if (!clang::CompilerInvocation::CreateFromArgs(instance->getInvocation(), cc1, parseDiagnostics, clangPath)) {
        why = "bad arguments";
        return {};
    }
    // DisableFree false makes the instance free its AST and other objects when done; ProgramAction
    // and an empty OutputFile limit the run to parsing with no output file.
    instance->getFrontendOpts().DisableFree = false;
    instance->getFrontendOpts().ProgramAction = clang::frontend::ParseSyntaxOnly;
    instance->getFrontendOpts().OutputFile.clear();
    instance->createDiagnostics(new clang::TextDiagnosticPrinter(os, &instance->getDiagnosticOpts()), true);
    Action action(out, why);
    // A reason already set by the consumer is kept; only without one is a generic reason given.
    if (!instance->ExecuteAction(action) && why.empty())
        why = "the source does not parse";
    return out;
}

}
