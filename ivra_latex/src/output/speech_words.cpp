// The phrase, diagram and symbol words of the languages besides English,
// in the order of the English tables (speech.cpp).

#include "ivra_latex/src/output/speech_words.h"

namespace ivra::latex::speechdata {

namespace {

// Holds the spoken words of seven languages as constant string tables and hands them out through
// languageWords. Each language has three tables, for phrases, diagram words and symbols, and a
// word is found by its position alone, so slot n must carry the same meaning in every language.
// words() checks the table lengths while compiling and packs the three tables into one
// LanguageWords; Arabic then adds a short list of character and word pairs. The tables have static
// storage and are constant, so the pointers handed out stay valid for the whole program.
const char *const kSpanishPhrases[] = {
    "al cuadrado", "al cubo", "elevado a", "fin del exponente", "sub", "sobre", "la fracción con numerador",
    "y denominador", "fin de la fracción", "la raíz cuadrada de", "la raíz cúbica de", "la raíz de índice", "de",
    "fin de la raíz", "la suma", "el producto", "la integral", "desde", "hasta", "el límite cuando",
    "abre paréntesis", "cierra paréntesis", "sobre", "matriz", "fila", "columna", "fin de la matriz", "casos",
    "en otro caso", "circunflejo", "barra", "vector", "punto", "tilde", "tabla", "fin de la tabla", "lista",
    "elemento", "fin de la lista", "por"};
// Counted from zero, slots 0 to 8 serve diagrams and slots 9 to 13 proof trees, and both runs
// finish with their own end phrase. Singular and plural stand side by side: 1 and 2 for the
// object, 3 and 4 for the arrow.
const char *const kSpanishDiagram[] = {
    "diagrama conmutativo con", "objeto", "objetos", "flecha", "flechas", "de", "a", "etiquetada",
    "fin del diagrama", "árbol de prueba", "se infiere", "y", "por", "fin del árbol de prueba"};
// Counted from zero, slots 0 to 60 hold operators, relations, punctuation and number sets, 61 to
// 86 the small Greek letters, and 87 to 96 ten capitals. Several keys share one word, as "por"
// does in slots 4, 5 and 7. A repeated word is therefore not a spare entry: without one of them,
// every later symbol would be spoken with its neighbour's word.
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

// Slots 5 and 22 are different keys even where a language has one word for both: Spanish says
// "sobre" twice, French needs "sur" for the first and "parmi" for the second. Likewise "de" in
// slot 12 leads from the root's index to its content, while "de" in slot 17 opens a range that "à"
// in slot 18 continues.
const char *const kFrenchPhrases[] = {
    "au carré", "au cube", "puissance", "fin de l'exposant", "indice", "sur", "la fraction de numérateur",
    "et de dénominateur", "fin de la fraction", "la racine carrée de", "la racine cubique de",
    "la racine d'indice", "de", "fin de la racine", "la somme", "le produit", "l'intégrale", "de", "à",
    "la limite quand", "parenthèse ouvrante", "parenthèse fermante", "parmi", "matrice", "ligne", "colonne",
    "fin de la matrice", "cas", "sinon", "chapeau", "barre", "vecteur", "point", "tilde", "tableau",
    "fin du tableau", "liste", "élément", "fin de la liste", "par"};
// Slots 5 and 6, "de" and "à", repeat the words of phrase slots 17 and 18. The tables are
// independent, so a new wording for ranges does not reach the arrows of a diagram unless it is
// entered here too.
const char *const kFrenchDiagram[] = {
    "diagramme commutatif avec", "objet", "objets", "flèche", "flèches", "de", "à", "étiquetée",
    "fin du diagramme", "arbre de preuve", "on déduit", "et", "par", "fin de l'arbre de preuve"};
// Slot 27 is the set difference, "privé de", and is separate from the "moins" of slot 1, although
// Spanish says "menos" in both. Among the Greek letters, epsilon (65, 66), theta (69, 70) and phi
// (82, 83) take two slots each, which makes 26 small letters.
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

// Slot 1, "hoch drei", is complete in itself, while slot 2, "hoch", needs an exponent after it and
// has slot 3 to close it. Slots 11 and 12 frame a root's index in the same way, as in "die Wurzel
// mit Index 5 aus".
const char *const kGermanPhrases[] = {
    "zum Quadrat", "hoch drei", "hoch", "Ende des Exponenten", "Index", "durch", "der Bruch mit Zähler",
    "und Nenner", "Ende des Bruchs", "die Quadratwurzel aus", "die Kubikwurzel aus", "die Wurzel mit Index", "aus",
    "Ende der Wurzel", "die Summe", "das Produkt", "das Integral", "von", "bis", "der Grenzwert für",
    "Klammer auf", "Klammer zu", "über", "Matrix", "Zeile", "Spalte", "Ende der Matrix", "Fallunterscheidung",
    "sonst", "Dach", "Strich", "Vektor", "Punkt", "Tilde", "Tabelle", "Ende der Tabelle", "Liste", "Eintrag",
    "Ende der Liste", "mal"};
// The plurals are in the dative, "Objekten" and "Pfeilen", because they depend on "mit" in slot 0:
// "mit 3 Objekten". A change of that preposition can force a change of slots 1 to 4 as well.
const char *const kGermanDiagram[] = {
    "kommutatives Diagramm mit", "Objekt", "Objekten", "Pfeil", "Pfeilen", "von", "nach", "beschriftet",
    "Ende des Diagramms", "Beweisbaum", "folgt", "und", "durch", "Ende des Beweisbaums"};
// "Strich" in slot 47 is the prime and is the same word as the bar accent in phrase slot 30. The
// capitals put "großes" before the letter's name, where the Spanish, French and Portuguese tables
// put their adjective after it, so each capital is stored as a whole phrase and not built from the
// small letter.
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

// "linha" in slot 24 is the row of a matrix; the same word stands for the prime in slot 47 of the
// symbols. Words may repeat across tables because nothing here looks a key up by its word.
const char *const kPortuguesePhrases[] = {
    "ao quadrado", "ao cubo", "elevado a", "fim do expoente", "índice", "sobre", "a fração com numerador",
    "e denominador", "fim da fração", "a raiz quadrada de", "a raiz cúbica de", "a raiz de índice", "de",
    "fim da raiz", "a soma", "o produto", "a integral", "de", "até", "o limite quando", "abre parênteses",
    "fecha parênteses", "escolhe", "matriz", "linha", "coluna", "fim da matriz", "casos", "caso contrário",
    "chapéu", "barra", "vetor", "ponto", "til", "tabela", "fim da tabela", "lista", "item", "fim da lista", "por"};
// "rotulada" in slot 7 is feminine to agree with "seta", so it describes an arrow and not an
// "objeto". The Spanish and French tables make the same agreement with "flecha" and "flèche".
const char *const kPortugueseDiagram[] = {
    "diagrama comutativo com", "objeto", "objetos", "seta", "setas", "de", "para", "rotulada", "fim do diagrama",
    "árvore de prova", "infere-se", "e", "por", "fim da árvore de prova"};
// Slots 45 and 46 are two keys for dots with one word, "reticências", and slots 30 to 33 likewise
// hold two pairs of equal words. Both members of a pair need the same edit when the wording
// changes, or two forms of one symbol will be spoken differently.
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

// The literals are in logical order: the first one after the brace is slot 0, even if an editor
// draws the row from right to left. Count slots from the brace, not by their place on the screen.
const char *const kArabicPhrases[] = {
    "تربيع", "تكعيب", "أس", "نهاية الأس", "دليل", "على", "الكسر الذي بسطه", "ومقامه", "نهاية الكسر",
    "الجذر التربيعي لـ", "الجذر التكعيبي لـ", "الجذر من الرتبة", "لـ", "نهاية الجذر", "المجموع", "الجداء",
    "التكامل", "من", "إلى", "النهاية عندما", "فتح قوس", "غلق قوس", "توافيق", "مصفوفة", "صف", "عمود",
    "نهاية المصفوفة", "حالات", "خلاف ذلك", "قبعة", "خط علوي", "متجه", "نقطة", "مدة", "جدول", "نهاية الجدول",
    "قائمة", "عنصر", "نهاية القائمة", "في"};
// The layout has room for two number forms only, so Arabic gives a singular and a plural and has
// no slot for its dual. "عنصر" in slot 1 is the object of a diagram and also the list item of
// phrase slot 37.
const char *const kArabicDiagram[] = {
    "مخطط تبادلي فيه", "عنصر", "عناصر", "سهم", "أسهم", "من", "إلى", "معنون بـ", "نهاية المخطط",
    "شجرة برهان", "نستنتج", "و", "بواسطة", "نهاية شجرة البرهان"};
// Slot 24 holds the superset sign, "يحتوي", and slot 25 is already the union, so the shared layout
// has no place for "superset or equal". That sign gets its word from kArabicExtra, as do three
// arrows; the left arrow has its own place in slot 29.
const char *const kArabicSymbols[] = {
    "زائد", "ناقص", "زائد أو ناقص", "ناقص أو زائد", "ضرب", "ضرب", "مقسوما على", "ضرب", "على", "يساوي",
    "لا يساوي", "أصغر من", "أكبر من", "أصغر من أو يساوي", "أكبر من أو يساوي", "يساوي تقريبا", "يكافئ",
    "يشابه", "يطابق", "يتناسب مع", "ينتمي إلى", "لا ينتمي إلى", "مجموعة جزئية من", "مجموعة جزئية من أو يساوي",
    "يحتوي", "اتحاد", "تقاطع", "فرق", "يؤول إلى", "سهم لليسار", "يستلزم", "يستلزم", "إذا وفقط إذا",
    "إذا وفقط إذا", "يرسل إلى", "ما لا نهاية", "تفاضل جزئي", "نابلا", "لكل", "يوجد", "المجموعة الخالية", "ليس",
    "و", "أو", "مركب مع", "نقطة نقطة نقطة", "نقطة نقطة نقطة", "شرطة", "درجات", "مضروب", "فاصلة",
    "فاصلة منقوطة", "نقطتان", "يقسم", "يوازي", "عمودي على", "الأعداد الحقيقية", "الأعداد الطبيعية",
    "الأعداد الصحيحة", "الأعداد النسبية", "الأعداد المركبة", "ألفا", "بيتا", "غاما", "دلتا", "إبسيلون",
    "إبسيلون", "زيتا", "إيتا", "ثيتا", "ثيتا", "يوتا", "كابا", "لامدا", "ميو", "نيو", "كساي", "باي", "رو",
    "سيغما", "تاو", "أبسيلون", "فاي", "فاي", "كاي", "بساي", "أوميغا", "غاما كبيرة", "دلتا كبيرة", "ثيتا كبيرة",
    "لامدا كبيرة", "كساي كبيرة", "باي كبيرة", "سيغما كبيرة", "فاي كبيرة", "بساي كبيرة", "أوميغا كبيرة"};
const char *const kArabicExtra[][2] = {
    {"\u2287", "يحتوي أو يساوي"}, {"\u2193", "سهم للأسفل"}, {"\u2191", "سهم للأعلى"}, {"\u2194", "سهم في الاتجاهين"}};

// Slots 0 to 2 begin with the genitive "এর" and so continue the base that was spoken before them.
// Slot 11, "তম মূল", begins with an ordinal ending that belongs to a number. The leading particle
// is part of the phrase and must stay when a word is changed.
const char *const kBengaliPhrases[] = {
    "এর বর্গ", "এর ঘন", "এর ঘাত", "ঘাত শেষ", "সাব", "বাই", "ভগ্নাংশ যার লব", "এবং হর", "ভগ্নাংশ শেষ",
    "এর বর্গমূল", "এর ঘনমূল", "তম মূল", "এর", "মূল শেষ", "সমষ্টি", "গুণফল", "সমাকলন", "থেকে", "পর্যন্ত",
    "সীমা যখন", "বন্ধনী শুরু", "বন্ধনী শেষ", "চয়ন", "ম্যাট্রিক্স", "সারি", "কলাম", "ম্যাট্রিক্স শেষ",
    "ক্ষেত্রসমূহ", "অন্যথায়", "হ্যাট", "বার", "ভেক্টর", "ডট", "টিল্ডা", "সারণি", "সারণি শেষ", "তালিকা", "পদ",
    "তালিকা শেষ", "গুণ"};
// Singular and plural are the same word here, for the object as for the arrow. Both slots are
// still filled, because leaving the second out would move "থেকে" and everything after it forward.
const char *const kBengaliDiagram[] = {
    "বিনিময়যোগ্য চিত্র যাতে আছে", "বস্তু", "বস্তু", "তীর", "তীর", "থেকে", "পর্যন্ত", "চিহ্নিত", "চিত্র শেষ",
    "প্রমাণ বৃক্ষ", "অনুমান", "এবং", "দ্বারা", "প্রমাণ বৃক্ষ শেষ"};
// The division sign in slot 6 and the slash in slot 8 are both "ভাগ", while phrase slot 5 says
// "বাই". Capitals put "বড়" before the letter, and the same word alone is the "greater than" of
// slot 12.
const char *const kBengaliSymbols[] = {
    "যোগ", "বিয়োগ", "যোগ অথবা বিয়োগ", "বিয়োগ অথবা যোগ", "গুণ", "গুণ", "ভাগ", "গুণ", "ভাগ", "সমান",
    "সমান নয়", "ছোট", "বড়", "ছোট অথবা সমান", "বড় অথবা সমান", "প্রায় সমান", "সমতুল্য", "সদৃশ", "সর্বসম",
    "সমানুপাতিক", "এর সদস্য", "এর সদস্য নয়", "এর উপসেট", "এর উপসেট অথবা সমান", "এর অধিসেট", "সংযোগ",
    "ছেদ", "বাদ", "অভিমুখী", "বাম তীর", "নির্দেশ করে", "নির্দেশ করে", "যদি এবং কেবল যদি", "যদি এবং কেবল যদি",
    "এ যায়", "অসীম", "আংশিক", "ন্যাবলা", "সকলের জন্য", "অস্তিত্ব আছে", "শূন্য সেট", "নয়", "এবং", "অথবা",
    "সংযুক্ত", "ডট ডট ডট", "ডট ডট ডট", "প্রাইম", "ডিগ্রি", "ফ্যাক্টোরিয়াল", "কমা", "সেমিকোলন", "কোলন",
    "ভাগ করে", "সমান্তরাল", "লম্ব", "বাস্তব সংখ্যা", "স্বাভাবিক সংখ্যা", "পূর্ণসংখ্যা", "মূলদ সংখ্যা",
    "জটিল সংখ্যা", "আলফা", "বিটা", "গামা", "ডেল্টা", "এপসাইলন", "এপসাইলন", "জিটা", "ইটা", "থিটা", "থিটা",
    "আয়োটা", "কাপা", "ল্যামডা", "মিউ", "নিউ", "জাই", "পাই", "রো", "সিগমা", "টাউ", "আপসাইলন", "ফাই", "ফাই",
    "কাই", "সাই", "ওমেগা", "বড় গামা", "বড় ডেল্টা", "বড় থিটা", "বড় ল্যামডা", "বড় জাই", "বড় পাই", "বড় সিগমা",
    "বড় ফাই", "বড় সাই", "বড় ওমেগা"};

// "से" and "तक" in slots 17 and 18 are the two ends of a range and return as slots 5 and 6 of the
// diagram words. The last slot, "गुणा", matches the multiplication words of the symbol table.
const char *const kHindiPhrases[] = {
    "का वर्ग", "का घन", "की घात", "घात समाप्त", "सब", "बटा", "भिन्न जिसका अंश", "और हर", "भिन्न समाप्त",
    "का वर्गमूल", "का घनमूल", "वाँ मूल", "का", "मूल समाप्त", "योग", "गुणनफल", "समाकल", "से", "तक",
    "सीमा जब", "कोष्ठक खुला", "कोष्ठक बंद", "चयन", "आव्यूह", "पंक्ति", "स्तंभ", "आव्यूह समाप्त", "स्थितियाँ",
    "अन्यथा", "हैट", "बार", "सदिश", "डॉट", "टिल्डा", "सारणी", "सारणी समाप्त", "सूची", "मद", "सूची समाप्त",
    "गुणा"};
// The object has a plural of its own, "वस्तुएँ", but the arrow is "तीर" in both numbers, so slots
// 3 and 4 are equal on purpose of the layout.
const char *const kHindiDiagram[] = {
    "क्रमविनिमेय आरेख जिसमें", "वस्तु", "वस्तुएँ", "तीर", "तीर", "से", "तक", "नामांकित", "आरेख समाप्त",
    "प्रमाण वृक्ष", "निष्कर्ष", "और", "द्वारा", "प्रमाण वृक्ष समाप्त"};
// The slash in slot 8 is "बटा", the same as phrase slot 5, and differs from the "भाग" of the
// division sign in slot 6.
const char *const kHindiSymbols[] = {
    "धन", "ऋण", "धन या ऋण", "ऋण या धन", "गुणा", "गुणा", "भाग", "गुणा", "बटा", "बराबर", "बराबर नहीं",
    "से छोटा", "से बड़ा", "से छोटा या बराबर", "से बड़ा या बराबर", "लगभग बराबर", "तुल्य", "समरूप", "सर्वांगसम",
    "समानुपाती", "का सदस्य", "का सदस्य नहीं", "का उपसमुच्चय", "का उपसमुच्चय या बराबर", "का अधिसमुच्चय", "सम्मिलन",
    "प्रतिच्छेदन", "अंतर", "की ओर", "बायाँ तीर", "तात्पर्य", "तात्पर्य", "यदि और केवल यदि", "यदि और केवल यदि",
    "पर जाता है", "अनंत", "आंशिक", "नाबला", "सभी के लिए", "अस्तित्व है", "रिक्त समुच्चय", "नहीं", "और", "या",
    "संयुक्त", "डॉट डॉट डॉट", "डॉट डॉट डॉट", "प्राइम", "डिग्री", "क्रमगुणित", "अल्पविराम", "अर्धविराम", "कोलन",
    "विभाजित करता है", "समांतर", "लंबवत", "वास्तविक संख्याएँ", "प्राकृत संख्याएँ", "पूर्णांक", "परिमेय संख्याएँ",
    "सम्मिश्र संख्याएँ", "अल्फा", "बीटा", "गामा", "डेल्टा", "एप्सिलॉन", "एप्सिलॉन", "ज़ीटा", "ईटा", "थीटा",
    "थीटा", "आयोटा", "कप्पा", "लैम्ब्डा", "म्यू", "न्यू", "ज़ाई", "पाई", "रो", "सिग्मा", "टाउ", "अप्सिलॉन",
    "फ़ाई", "फ़ाई", "काई", "साई", "ओमेगा", "बड़ा गामा", "बड़ा डेल्टा", "बड़ा थीटा", "बड़ा लैम्ब्डा", "बड़ा ज़ाई",
    "बड़ा पाई", "बड़ा सिग्मा", "बड़ा फ़ाई", "बड़ा साई", "बड़ा ओमेगा"};

// Takes the tables as references to arrays so that their lengths P, D and S are deduced; a plain
// pointer parameter would lose them and leave nothing to check.
template <size_t P, size_t D, size_t S>
constexpr LanguageWords words(const char *const (&p)[P], const char *const (&d)[D], const char *const (&s)[S])
{
    // Catches a missing or surplus word at build time. A forgotten comma is caught too: two
    // neighbouring literals merge into one, and 40 phrases become 39. Two swapped words keep the
    // count and pass, so the order has to be checked by reading.
    static_assert(P == kPhraseCount && D == kDiagramWordCount && S == kSymbolCount, "every key has its word");
    // The arrays decay to pointers, so the result refers to the tables and copies no words. The
    // null list and the count of 0 belong together: a loop over the extras then runs zero times.
    return {p, d, s, nullptr, 0};
}

} // namespace

// Returns a pointer to a function-local static, which the caller must not free and may keep. The
// result is null for English (0) and for a number outside 1 to 7, so it has to be tested before
// use.
const LanguageWords *languageWords(int language)
{
    // In the order of SpeechLanguage: english, arabic, spanish, french,
    // german, portuguese, bengali, hindi.
    static const LanguageWords spanish = words(kSpanishPhrases, kSpanishDiagram, kSpanishSymbols);
    static const LanguageWords french = words(kFrenchPhrases, kFrenchDiagram, kFrenchSymbols);
    static const LanguageWords german = words(kGermanPhrases, kGermanDiagram, kGermanSymbols);
    static const LanguageWords portuguese = words(kPortuguesePhrases, kPortugueseDiagram, kPortugueseSymbols);
    // words() leaves the extras empty, so the lambda fills them in on a local copy before the
    // constant is initialised.
    static const LanguageWords arabic = [] {
        LanguageWords w = words(kArabicPhrases, kArabicDiagram, kArabicSymbols);
        w.extra = kArabicExtra;
        // Total size divided by the size of one pair gives 4 here and follows the table when a
        // pair is added.
        w.extraCount = sizeof(kArabicExtra) / sizeof(kArabicExtra[0]);
        return w;
    }();
    static const LanguageWords bengali = words(kBengaliPhrases, kBengaliDiagram, kBengaliSymbols);
    static const LanguageWords hindi = words(kHindiPhrases, kHindiDiagram, kHindiSymbols);
    // The case numbers are written by hand and nothing ties them to the enum. Inserting or moving
    // a SpeechLanguage value without changing them would compile and speak the wrong language.
    switch (language) {
    case 1:
        // Arabic is 1 because the enum lists it right after English, although its tables come
        // fifth in the source.
        return &arabic;
    case 2:
        return &spanish;
    case 3:
        return &french;
    case 4:
        return &german;
    case 5:
        return &portuguese;
    case 6:
        return &bengali;
    case 7:
        return &hindi;
    default:
        return nullptr;
    }
}

} // namespace ivra::latex::speechdata
