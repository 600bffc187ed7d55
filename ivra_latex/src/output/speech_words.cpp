// The phrase, diagram and symbol words of the languages besides English,
// in the order of the English tables (speech.cpp).

#include "ivra_latex/src/output/speech_words.h"

namespace ivra::latex::speechdata {

namespace {

const char *const kSpanishPhrases[] = {
    "al cuadrado", "al cubo", "elevado a", "fin del exponente", "sub", "sobre", "la fracción con numerador",
    "y denominador", "fin de la fracción", "la raíz cuadrada de", "la raíz cúbica de", "la raíz de índice", "de",
    "fin de la raíz", "la suma", "el producto", "la integral", "desde", "hasta", "el límite cuando",
    "abre paréntesis", "cierra paréntesis", "sobre", "matriz", "fila", "columna", "fin de la matriz", "casos",
    "en otro caso", "circunflejo", "barra", "vector", "punto", "tilde", "tabla", "fin de la tabla", "lista",
    "elemento", "fin de la lista", "por"};
const char *const kSpanishDiagram[] = {
    "diagrama conmutativo con", "objeto", "objetos", "flecha", "flechas", "de", "a", "etiquetada",
    "fin del diagrama", "árbol de prueba", "se infiere", "y", "por", "fin del árbol de prueba"};
const char *const kSpanishSymbols[] = {
    "más", "menos", "más o menos", "menos o más", "por", "por", "dividido entre", "por", "sobre", "igual a",
    "no es igual a", "es menor que", "es mayor que", "es menor o igual que", "es mayor o igual que",
    "es aproximadamente igual a", "es equivalente a", "es semejante a", "es congruente con", "es proporcional a",
    "pertenece a", "no pertenece a", "es subconjunto de", "es subconjunto o igual a", "es superconjunto de", "unión",
    "intersección", "menos", "tiende a", "flecha izquierda", "implica", "implica", "si y solo si", "si y solo si",
    "se asigna a", "infinito", "parcial", "nabla", "para todo", "existe", "el conjunto vacío", "no", "y", "o",
    "compuesto con", "puntos suspensivos", "puntos suspensivos", "prima", "grados", "factorial", "coma",
    "punto y coma", "dos puntos", "divide a", "es paralelo a", "es perpendicular a", "los números reales",
    "los números naturales", "los números enteros", "los números racionales", "los números complejos", "alfa",
    "beta", "gamma", "delta", "épsilon", "épsilon", "zeta", "eta", "theta", "theta", "iota", "kappa", "lambda",
    "mu", "nu", "xi", "pi", "rho", "sigma", "tau", "ípsilon", "fi", "fi", "ji", "psi", "omega", "gamma mayúscula",
    "delta mayúscula", "theta mayúscula", "lambda mayúscula", "xi mayúscula", "pi mayúscula", "sigma mayúscula",
    "fi mayúscula", "psi mayúscula", "omega mayúscula"};

const char *const kFrenchPhrases[] = {
    "au carré", "au cube", "puissance", "fin de l'exposant", "indice", "sur", "la fraction de numérateur",
    "et de dénominateur", "fin de la fraction", "la racine carrée de", "la racine cubique de",
    "la racine d'indice", "de", "fin de la racine", "la somme", "le produit", "l'intégrale", "de", "à",
    "la limite quand", "parenthèse ouvrante", "parenthèse fermante", "parmi", "matrice", "ligne", "colonne",
    "fin de la matrice", "cas", "sinon", "chapeau", "barre", "vecteur", "point", "tilde", "tableau",
    "fin du tableau", "liste", "élément", "fin de la liste", "par"};
const char *const kFrenchDiagram[] = {
    "diagramme commutatif avec", "objet", "objets", "flèche", "flèches", "de", "à", "étiquetée",
    "fin du diagramme", "arbre de preuve", "on déduit", "et", "par", "fin de l'arbre de preuve"};
const char *const kFrenchSymbols[] = {
    "plus", "moins", "plus ou moins", "moins ou plus", "fois", "fois", "divisé par", "fois", "sur", "égale",
    "n'est pas égal à", "est inférieur à", "est supérieur à", "est inférieur ou égal à", "est supérieur ou égal à",
    "est environ égal à", "est équivalent à", "est semblable à", "est congru à", "est proportionnel à",
    "appartient à", "n'appartient pas à", "est inclus dans", "est inclus ou égal à", "contient", "union",
    "intersection", "privé de", "tend vers", "flèche gauche", "implique", "implique", "si et seulement si",
    "si et seulement si", "associe à", "l'infini", "d rond", "nabla", "pour tout", "il existe", "l'ensemble vide",
    "non", "et", "ou", "rond", "points de suspension", "points de suspension", "prime", "degrés", "factorielle",
    "virgule", "point-virgule", "deux-points", "divise", "est parallèle à", "est perpendiculaire à",
    "les nombres réels", "les entiers naturels", "les entiers relatifs", "les nombres rationnels",
    "les nombres complexes", "alpha", "bêta", "gamma", "delta", "epsilon", "epsilon", "dzêta", "êta", "thêta",
    "thêta", "iota", "kappa", "lambda", "mu", "nu", "xi", "pi", "rhô", "sigma", "tau", "upsilon", "phi", "phi",
    "khi", "psi", "oméga", "gamma majuscule", "delta majuscule", "thêta majuscule", "lambda majuscule",
    "xi majuscule", "pi majuscule", "sigma majuscule", "phi majuscule", "psi majuscule", "oméga majuscule"};

const char *const kGermanPhrases[] = {
    "zum Quadrat", "hoch drei", "hoch", "Ende des Exponenten", "Index", "durch", "der Bruch mit Zähler",
    "und Nenner", "Ende des Bruchs", "die Quadratwurzel aus", "die Kubikwurzel aus", "die Wurzel mit Index", "aus",
    "Ende der Wurzel", "die Summe", "das Produkt", "das Integral", "von", "bis", "der Grenzwert für",
    "Klammer auf", "Klammer zu", "über", "Matrix", "Zeile", "Spalte", "Ende der Matrix", "Fallunterscheidung",
    "sonst", "Dach", "Strich", "Vektor", "Punkt", "Tilde", "Tabelle", "Ende der Tabelle", "Liste", "Eintrag",
    "Ende der Liste", "mal"};
const char *const kGermanDiagram[] = {
    "kommutatives Diagramm mit", "Objekt", "Objekten", "Pfeil", "Pfeilen", "von", "nach", "beschriftet",
    "Ende des Diagramms", "Beweisbaum", "folgt", "und", "durch", "Ende des Beweisbaums"};
const char *const kGermanSymbols[] = {
    "plus", "minus", "plus minus", "minus plus", "mal", "mal", "geteilt durch", "mal", "durch", "gleich",
    "ungleich", "ist kleiner als", "ist größer als", "ist kleiner oder gleich", "ist größer oder gleich",
    "ist ungefähr gleich", "ist äquivalent zu", "ist ähnlich zu", "ist kongruent zu", "ist proportional zu",
    "ist Element von", "ist nicht Element von", "ist Teilmenge von", "ist Teilmenge von oder gleich",
    "ist Obermenge von", "vereinigt mit", "geschnitten mit", "ohne", "geht gegen", "Pfeil nach links",
    "impliziert", "impliziert", "genau dann wenn", "genau dann wenn", "wird abgebildet auf", "unendlich",
    "partiell", "Nabla", "für alle", "es existiert", "die leere Menge", "nicht", "und", "oder", "verknüpft mit",
    "Punkt Punkt Punkt", "Punkt Punkt Punkt", "Strich", "Grad", "Fakultät", "Komma", "Semikolon", "Doppelpunkt",
    "teilt", "ist parallel zu", "ist senkrecht zu", "die reellen Zahlen", "die natürlichen Zahlen",
    "die ganzen Zahlen", "die rationalen Zahlen", "die komplexen Zahlen", "Alpha", "Beta", "Gamma", "Delta",
    "Epsilon", "Epsilon", "Zeta", "Eta", "Theta", "Theta", "Iota", "Kappa", "Lambda", "My", "Ny", "Xi", "Pi",
    "Rho", "Sigma", "Tau", "Ypsilon", "Phi", "Phi", "Chi", "Psi", "Omega", "großes Gamma", "großes Delta",
    "großes Theta", "großes Lambda", "großes Xi", "großes Pi", "großes Sigma", "großes Phi", "großes Psi",
    "großes Omega"};

const char *const kPortuguesePhrases[] = {
    "ao quadrado", "ao cubo", "elevado a", "fim do expoente", "índice", "sobre", "a fração com numerador",
    "e denominador", "fim da fração", "a raiz quadrada de", "a raiz cúbica de", "a raiz de índice", "de",
    "fim da raiz", "a soma", "o produto", "a integral", "de", "até", "o limite quando", "abre parênteses",
    "fecha parênteses", "escolhe", "matriz", "linha", "coluna", "fim da matriz", "casos", "caso contrário",
    "chapéu", "barra", "vetor", "ponto", "til", "tabela", "fim da tabela", "lista", "item", "fim da lista", "por"};
const char *const kPortugueseDiagram[] = {
    "diagrama comutativo com", "objeto", "objetos", "seta", "setas", "de", "para", "rotulada", "fim do diagrama",
    "árvore de prova", "infere-se", "e", "por", "fim da árvore de prova"};
const char *const kPortugueseSymbols[] = {
    "mais", "menos", "mais ou menos", "menos ou mais", "vezes", "vezes", "dividido por", "vezes", "sobre",
    "igual a", "é diferente de", "é menor que", "é maior que", "é menor ou igual a", "é maior ou igual a",
    "é aproximadamente igual a", "é equivalente a", "é semelhante a", "é congruente a", "é proporcional a",
    "pertence a", "não pertence a", "está contido em", "está contido ou é igual a", "contém", "união", "interseção",
    "menos", "tende a", "seta para a esquerda", "implica", "implica", "se e somente se", "se e somente se",
    "é levado em", "infinito", "parcial", "nabla", "para todo", "existe", "o conjunto vazio", "não", "e", "ou",
    "composto com", "reticências", "reticências", "linha", "graus", "fatorial", "vírgula", "ponto e vírgula",
    "dois pontos", "divide", "é paralelo a", "é perpendicular a", "os números reais", "os números naturais",
    "os números inteiros", "os números racionais", "os números complexos", "alfa", "beta", "gama", "delta",
    "épsilon", "épsilon", "zeta", "eta", "teta", "teta", "iota", "capa", "lambda", "mi", "ni", "csi", "pi", "rô",
    "sigma", "tau", "úpsilon", "fi", "fi", "qui", "psi", "ômega", "gama maiúscula", "delta maiúscula",
    "teta maiúscula", "lambda maiúscula", "csi maiúscula", "pi maiúscula", "sigma maiúscula", "fi maiúscula",
    "psi maiúscula", "ômega maiúscula"};

template <size_t P, size_t D, size_t S>
constexpr LanguageWords words(const char *const (&p)[P], const char *const (&d)[D], const char *const (&s)[S])
{
    static_assert(P == kPhraseCount && D == kDiagramWordCount && S == kSymbolCount, "every key has its word");
    return {p, d, s};
}

} // namespace

const LanguageWords *languageWords(int language)
{
    // In the order of SpeechLanguage: english, arabic, spanish, french,
    // german, portuguese, bengali, hindi.
    static const LanguageWords spanish = words(kSpanishPhrases, kSpanishDiagram, kSpanishSymbols);
    static const LanguageWords french = words(kFrenchPhrases, kFrenchDiagram, kFrenchSymbols);
    static const LanguageWords german = words(kGermanPhrases, kGermanDiagram, kGermanSymbols);
    static const LanguageWords portuguese = words(kPortuguesePhrases, kPortugueseDiagram, kPortugueseSymbols);
    switch (language) {
    case 2:
        return &spanish;
    case 3:
        return &french;
    case 4:
        return &german;
    case 5:
        return &portuguese;
    default:
        return nullptr;
    }
}

} // namespace ivra::latex::speechdata
