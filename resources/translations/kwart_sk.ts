<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk_SK" sourcelanguage="de_DE">
<context>
    <name>CoreText</name>
    <message>
        <source>Programm bereits aktiv!</source>
        <translation>Program je už spustený!</translation>
    </message>
    <message>
        <source>Timer konnte nicht aktiviert werden.</source>
        <translation>Časovač sa nepodarilo spustiť.</translation>
    </message>
    <message>
        <source>Speicher konnte nicht bereitgestellt werden.</source>
        <translation>Nepodarilo sa prideliť pamäť.</translation>
    </message>
    <message>
        <source>Fehler beim Plotten! Der Plotvorgang wurde angehalten. Prüfen Sie den Plotter und aktivieren Sie danach die Ausgabe wieder.</source>
        <translation>Chyba pri kreslení! Kreslenie bolo zastavené. Skontrolujte ploter a potom znova zapnite výstup.</translation>
    </message>
    <message>
        <source>Plotbild wirklich löschen?</source>
        <translation>Naozaj vymazať kresbu?</translation>
    </message>
    <message>
        <source>Plotten wirklich abbrechen?</source>
        <translation>Naozaj prerušiť kreslenie?</translation>
    </message>
    <message>
        <source>Plotvorgang wurde abgebrochen. Soll ein Seitenvorschub ausgeführt werden?</source>
        <translation>Kreslenie bolo prerušené. Má sa posunúť papier?</translation>
    </message>
    <message>
        <source>Plotvorgang wurde abgebrochen. Sie sollten manuell einen Seitenvorschub ausgeführen, damit beim nächsten Plot keine Überschneidungen auftreten.</source>
        <translation>Kreslenie bolo prerušené. Posuňte papier ručne, aby sa ďalšia kresba neprekrývala s touto.</translation>
    </message>
    <message>
        <source>Fehler beim Erstellen der Plot-Auftragsdatei.</source>
        <translation>Chyba pri vytváraní súboru úlohy kreslenia.</translation>
    </message>
    <message>
        <source>Fehler beim Öffnen eines Plot-Teilbildes: Nr.</source>
        <translation>Chyba pri otváraní čiastkovej kresby: č.</translation>
    </message>
    <message>
        <source>Fehler beim Lesen eines Plot-Teilbildes.</source>
        <translation>Chyba pri čítaní čiastkovej kresby.</translation>
    </message>
    <message>
        <source>Fehler beim Schreiben der Plot-Auftragsdatei.</source>
        <translation>Chyba pri zápise súboru úlohy kreslenia.</translation>
    </message>
    <message>
        <source>Kein Plot-Teilbild zum Plotten gefunden: </source>
        <translation>Nenašla sa žiadna čiastková kresba na kreslenie: </translation>
    </message>
    <message>
        <source>%d-Eintrag im Befehl fehlt!</source>
        <translation>V príkaze chýba položka %d!</translation>
    </message>
    <message>
        <source>Netzwerk-Drucker nicht bereit oder Netzwerk nicht verfügbar !</source>
        <translation>Sieťová tlačiareň nie je pripravená alebo sieť nie je dostupná!</translation>
    </message>
    <message>
        <source>Die angegebene Schnittstelle wird gerade von einer anderen Anwendung genutzt.</source>
        <translation>Zadané rozhranie práve používa iná aplikácia.</translation>
    </message>
    <message>
        <source>Der Name des Auftrags ist zu lang für eine Änderungsanforderung (höchstens 252 Zeichen).</source>
        <translation>Názov úlohy je príliš dlhý pre požiadavku na zmenu (najviac 252 znakov).</translation>
    </message>
    <message>
        <source>Änderungsauftrag konnte nicht geschrieben werden.</source>
        <translation>Požiadavku na zmenu nebolo možné zapísať.</translation>
    </message>
    <message>
        <source>Server antwortet nicht</source>
        <translation>Server neodpovedá</translation>
    </message>
    <message>
        <source>Server nicht aktiv</source>
        <translation>Server nie je spustený</translation>
    </message>
    <message>
        <source>Normalbetrieb</source>
        <translation>Normálna prevádzka</translation>
    </message>
    <message>
        <source>Ausgabe nach einem Fehler angehalten</source>
        <translation>Výstup zastavený po chybe</translation>
    </message>
    <message>
        <source>Automatische Wiederholung nach einem Fehler</source>
        <translation>Automatické opakovanie po chybe</translation>
    </message>
    <message>
        <source>Plot überfällig</source>
        <translation>Kreslenie mešká</translation>
    </message>
</context>
<context>
    <name>DeviceDialog</name>
    <message>
        <source>Ausgabegerät reagiert nicht</source>
        <translation>Výstupné zariadenie nereaguje</translation>
    </message>
    <message>
        <source>Wiederholen (60)</source>
        <translation>Skús znova (60)</translation>
    </message>
    <message>
        <source>Abbruch</source>
        <translation>Zrušenie</translation>
    </message>
    <message>
        <source>Ausgabegerät reagiert nicht oder ist nicht bereit.</source>
        <translation>Výstupné zariadenie nereaguje alebo nie je pripravená.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Aktuell in Bearbeitung:</source>
        <translation>Práve sa kreslí:</translation>
    </message>
    <message>
        <source>Länge</source>
        <translation>Dĺžka</translation>
    </message>
    <message>
        <source>m</source>
        <translation>m</translation>
    </message>
    <message>
        <source>Geschätzte Restdauer:</source>
        <translation>Odhadovaný zostávajúci čas:</translation>
    </message>
    <message>
        <source>Plot a&amp;bbrechen</source>
        <translation>P&amp;rerušiť</translation>
    </message>
    <message>
        <source>Ausstehende Plotauf&amp;träge</source>
        <translation>Čakajúce ú&amp;lohy kreslenia</translation>
    </message>
    <message>
        <source>Kommando ändern</source>
        <translation>Zmeniť príkaz</translation>
    </message>
    <message>
        <source>Plot&amp;kommando</source>
        <translation>Príkaz kr&amp;eslenia</translation>
    </message>
    <message>
        <source>%d steht für die Plotdatei</source>
        <translation>%d zastupuje súbor kresby</translation>
    </message>
    <message>
        <source>Plotausgabe &amp;aktiv</source>
        <translation>Kreslenie zapnu&amp;té</translation>
    </message>
    <message>
        <source>Ausgabe&amp;fenster verstecken</source>
        <translation>&amp;Skryť výstupné okno</translation>
    </message>
    <message>
        <source>Plotweganalyse in L&amp;OG-Datei</source>
        <translation>&amp;Analýza dráh pera do LOG</translation>
    </message>
    <message>
        <source>Plotprozeß mit &amp;niedriger Priorität</source>
        <translation>Kreslenie s nízkou &amp;prioritou</translation>
    </message>
    <message>
        <source>Auftrag &amp;plotten</source>
        <translation>&amp;Kresliť úlohu</translation>
    </message>
    <message>
        <source>Pause &amp;einfügen</source>
        <translation>Vl&amp;ožiť prestávku</translation>
    </message>
    <message>
        <source>Auftrag &amp;vorziehen</source>
        <translation>Úlohu v&amp;yššie</translation>
    </message>
    <message>
        <source>Auftrag auf Position &amp;1</source>
        <translation>Úlohu na pozíciu &amp;1</translation>
    </message>
    <message>
        <source>Auftrag &amp;zurückstellen</source>
        <translation>Úlohu &amp;nižšie</translation>
    </message>
    <message>
        <source>Auftrag &amp;löschen</source>
        <translation>&amp;Vymazať úlohu</translation>
    </message>
    <message>
        <source>Erstellt am:</source>
        <translation>Vytvorené:</translation>
    </message>
    <message>
        <source>Länge:</source>
        <translation>Dĺžka:</translation>
    </message>
    <message>
        <source>Erstellt von:</source>
        <translation>Vytvoril:</translation>
    </message>
    <message>
        <source>Zeit:</source>
        <translation>Čas:</translation>
    </message>
    <message>
        <source>Ursprung:</source>
        <translation>Pôvod:</translation>
    </message>
    <message>
        <source>Maßstab:</source>
        <translation>Mierka:</translation>
    </message>
    <message>
        <source>1.Bündel:</source>
        <translation>1. zväzok:</translation>
    </message>
    <message>
        <source>Inhalt:</source>
        <translation>Obsah:</translation>
    </message>
    <message>
        <source>&amp;Schließen</source>
        <translation>&amp;Zavrieť</translation>
    </message>
    <message>
        <source>Zustand</source>
        <translation>Stav</translation>
    </message>
</context>
<context>
    <name>ProgressWindow</name>
    <message>
        <source>Plotausgabe...</source>
        <translation>Kreslenie...</translation>
    </message>
    <message>
        <source>Abbruch</source>
        <translation>Zrušenie</translation>
    </message>
</context>
<context>
    <name>kwart::PrinterChoiceDialog</name>
    <message>
        <source>Drucker auswählen</source>
        <translation>Vybrať tlačiareň</translation>
    </message>
    <message>
        <source>Es ist kein Drucker eingerichtet.</source>
        <translation>Nie je nastavená žiadna tlačiareň.</translation>
    </message>
    <message>
        <source>Drucker für die Plotausgabe:</source>
        <translation>Tlačiareň pre výstup kreslenia:</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Abbrechen</source>
        <translation>&amp;Zrušiť</translation>
    </message>
</context>
<context>
    <name>PreviewWindow</name>
    <message>
        <source>Vorschau</source>
        <translation>Náhľad</translation>
    </message>
    <message>
        <source>Leerfahrten zeigen</source>
        <translation>Zobraziť presuny so zdvihnutým perom</translation>
    </message>
    <message>
        <source>Kein Auftrag gewählt</source>
        <translation>Nie je vybraná žiadna úloha</translation>
    </message>
    <message>
        <source>Nicht lesbar</source>
        <translation>Nedá sa prečítať</translation>
    </message>
    <message>
        <source>Wird gelesen...</source>
        <translation>Načítava sa...</translation>
    </message>
    <message>
        <source>Zu groß, um ganz gezeichnet zu werden; die Zeichnung endet früher.</source>
        <translation>Príliš veľké na celé vykreslenie; kresba končí skôr.</translation>
    </message>
    <message>
        <source>Mausrad: vergrößern, Ziehen: verschieben, Doppelklick: ganze Zeichnung</source>
        <translation>Koliesko: zväčšiť, ťahanie: posunúť, dvojklik: celá kresba</translation>
    </message>
    <message>
        <source>Papierlänge %1 m, Papierbreite %2 mm</source>
        <translation>Dĺžka papiera %1 m, šírka papiera %2 mm</translation>
    </message>
    <message>
        <source>Gesendet: %1 %</source>
        <translation>Odoslané: %1 %</translation>
    </message>
</context>
<context>
    <name>QtPrompter</name>
    <message>
        <source>&amp;Ja</source>
        <translation>&amp;Áno</translation>
    </message>
    <message>
        <source>&amp;Nein</source>
        <translation>&amp;Nie</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
</context>
</TS>
