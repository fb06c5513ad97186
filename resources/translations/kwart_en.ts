<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="de_DE">
<context>
    <name>CoreText</name>
    <message>
        <source>Programm bereits aktiv!</source>
        <translation>Program already running!</translation>
    </message>
    <message>
        <source>Timer konnte nicht aktiviert werden.</source>
        <translation>The timer could not be started.</translation>
    </message>
    <message>
        <source>Speicher konnte nicht bereitgestellt werden.</source>
        <translation>Memory could not be allocated.</translation>
    </message>
    <message>
        <source>Fehler beim Plotten! Der Plotvorgang wurde angehalten. Prüfen Sie den Plotter und aktivieren Sie danach die Ausgabe wieder.</source>
        <translation>Plotting failed! Plotting has been stopped. Check the plotter, then switch the output on again.</translation>
    </message>
    <message>
        <source>Plotbild wirklich löschen?</source>
        <translation>Really delete the plot?</translation>
    </message>
    <message>
        <source>Plotten wirklich abbrechen?</source>
        <translation>Really cancel the plot?</translation>
    </message>
    <message>
        <source>Plotvorgang wurde abgebrochen. Soll ein Seitenvorschub ausgeführt werden?</source>
        <translation>The plot was cancelled. Advance the paper now?</translation>
    </message>
    <message>
        <source>Plotvorgang wurde abgebrochen. Sie sollten manuell einen Seitenvorschub ausgeführen, damit beim nächsten Plot keine Überschneidungen auftreten.</source>
        <translation>The plot was cancelled. Advance the paper by hand, so that the next plot does not overlap this one.</translation>
    </message>
    <message>
        <source>Fehler beim Erstellen der Plot-Auftragsdatei.</source>
        <translation>Error creating the plot order file.</translation>
    </message>
    <message>
        <source>Fehler beim Öffnen eines Plot-Teilbildes: Nr.</source>
        <translation>Error opening a sub-picture: No.</translation>
    </message>
    <message>
        <source>Fehler beim Lesen eines Plot-Teilbildes.</source>
        <translation>Error reading a sub-picture.</translation>
    </message>
    <message>
        <source>Fehler beim Schreiben der Plot-Auftragsdatei.</source>
        <translation>Error writing the plot order file.</translation>
    </message>
    <message>
        <source>Kein Plot-Teilbild zum Plotten gefunden: </source>
        <translation>No sub-picture found to plot: </translation>
    </message>
    <message>
        <source>%d-Eintrag im Befehl fehlt!</source>
        <translation>The command has no %d entry!</translation>
    </message>
    <message>
        <source>Netzwerk-Drucker nicht bereit oder Netzwerk nicht verfügbar !</source>
        <translation>Network printer not ready or network not available!</translation>
    </message>
    <message>
        <source>Die angegebene Schnittstelle wird gerade von einer anderen Anwendung genutzt.</source>
        <translation>The port given is in use by another application.</translation>
    </message>
    <message>
        <source>Der Name des Auftrags ist zu lang für eine Änderungsanforderung (höchstens 252 Zeichen).</source>
        <translation>The job's name is too long for a change request (252 characters at most).</translation>
    </message>
    <message>
        <source>Änderungsauftrag konnte nicht geschrieben werden.</source>
        <translation>The change request could not be written.</translation>
    </message>
    <message>
        <source>Server antwortet nicht</source>
        <translation>The server does not respond</translation>
    </message>
    <message>
        <source>Server nicht aktiv</source>
        <translation>The server is not running</translation>
    </message>
    <message>
        <source>Normalbetrieb</source>
        <translation>Normal operation</translation>
    </message>
    <message>
        <source>Ausgabe nach einem Fehler angehalten</source>
        <translation>Output stopped after a failure</translation>
    </message>
    <message>
        <source>Automatische Wiederholung nach einem Fehler</source>
        <translation>Automatic retry after a failure</translation>
    </message>
    <message>
        <source>Plot überfällig</source>
        <translation>Plot overdue</translation>
    </message>
</context>
<context>
    <name>DeviceDialog</name>
    <message>
        <source>Ausgabegerät reagiert nicht</source>
        <translation>Output device not responding</translation>
    </message>
    <message>
        <source>Wiederholen (60)</source>
        <translation>Retry (60)</translation>
    </message>
    <message>
        <source>Abbruch</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Ausgabegerät reagiert nicht oder ist nicht bereit.</source>
        <translation>The output device is not responding or is not ready.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Aktuell in Bearbeitung:</source>
        <translation>Now plotting:</translation>
    </message>
    <message>
        <source>Länge</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>m</source>
        <translation>m</translation>
    </message>
    <message>
        <source>Geschätzte Restdauer:</source>
        <translation>Estimated time left:</translation>
    </message>
    <message>
        <source>Plot a&amp;bbrechen</source>
        <translation>Cancel p&amp;lot</translation>
    </message>
    <message>
        <source>Ausstehende Plotauf&amp;träge</source>
        <translation>Waiting plot &amp;jobs</translation>
    </message>
    <message>
        <source>Kommando ändern</source>
        <translation>Change command</translation>
    </message>
    <message>
        <source>Plot&amp;kommando</source>
        <translation>Plot co&amp;mmand</translation>
    </message>
    <message>
        <source>%d steht für die Plotdatei</source>
        <translation>%d stands for the plot file</translation>
    </message>
    <message>
        <source>Plotausgabe &amp;aktiv</source>
        <translation>Plotting &amp;active</translation>
    </message>
    <message>
        <source>Ausgabe&amp;fenster verstecken</source>
        <translation>&amp;Hide output window</translation>
    </message>
    <message>
        <source>Plotweganalyse in L&amp;OG-Datei</source>
        <translation>Plot path analysis in l&amp;og</translation>
    </message>
    <message>
        <source>Plotprozeß mit &amp;niedriger Priorität</source>
        <translation>Plot process at lo&amp;w priority</translation>
    </message>
    <message>
        <source>Auftrag &amp;plotten</source>
        <translation>&amp;Plot job</translation>
    </message>
    <message>
        <source>Pause &amp;einfügen</source>
        <translation>&amp;Insert stop</translation>
    </message>
    <message>
        <source>Auftrag &amp;vorziehen</source>
        <translation>Move job &amp;up</translation>
    </message>
    <message>
        <source>Auftrag auf Position &amp;1</source>
        <translation>Job to position &amp;1</translation>
    </message>
    <message>
        <source>Auftrag &amp;zurückstellen</source>
        <translation>Move job &amp;down</translation>
    </message>
    <message>
        <source>Auftrag &amp;löschen</source>
        <translation>D&amp;elete job</translation>
    </message>
    <message>
        <source>Erstellt am:</source>
        <translation>Created:</translation>
    </message>
    <message>
        <source>Länge:</source>
        <translation>Length:</translation>
    </message>
    <message>
        <source>Erstellt von:</source>
        <translation>Created by:</translation>
    </message>
    <message>
        <source>Zeit:</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>Ursprung:</source>
        <translation>Source:</translation>
    </message>
    <message>
        <source>Maßstab:</source>
        <translation>Scale:</translation>
    </message>
    <message>
        <source>1.Bündel:</source>
        <translation>1st bundle:</translation>
    </message>
    <message>
        <source>Inhalt:</source>
        <translation>Contents:</translation>
    </message>
    <message>
        <source>&amp;Schließen</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>Zustand</source>
        <translation>State</translation>
    </message>
</context>
<context>
    <name>ProgressWindow</name>
    <message>
        <source>Plotausgabe...</source>
        <translation>Plotting...</translation>
    </message>
    <message>
        <source>Abbruch</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>kwart::PrinterChoiceDialog</name>
    <message>
        <source>Drucker auswählen</source>
        <translation>Choose a printer</translation>
    </message>
    <message>
        <source>Es ist kein Drucker eingerichtet.</source>
        <translation>No printer is set up.</translation>
    </message>
    <message>
        <source>Drucker für die Plotausgabe:</source>
        <translation>Printer for the plot output:</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Abbrechen</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>PreviewWindow</name>
    <message>
        <source>Vorschau</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>Leerfahrten zeigen</source>
        <translation>Show pen-up moves</translation>
    </message>
    <message>
        <source>Kein Auftrag gewählt</source>
        <translation>No job selected</translation>
    </message>
    <message>
        <source>Nicht lesbar</source>
        <translation>Cannot be read</translation>
    </message>
    <message>
        <source>Wird gelesen...</source>
        <translation>Reading...</translation>
    </message>
    <message>
        <source>Zu groß, um ganz gezeichnet zu werden; die Zeichnung endet früher.</source>
        <translation>Too large to draw whole; the drawing ends early.</translation>
    </message>
    <message>
        <source>Mausrad: vergrößern, Ziehen: verschieben, Doppelklick: ganze Zeichnung</source>
        <translation>Wheel: zoom, drag: pan, double-click: whole drawing</translation>
    </message>
    <message>
        <source>Papierlänge %1 m, Papierbreite %2 mm</source>
        <translation>Paper length %1 m, paper width %2 mm</translation>
    </message>
    <message>
        <source>Gesendet: %1 %</source>
        <translation>Sent: %1 %</translation>
    </message>
</context>
<context>
    <name>QtPrompter</name>
    <message>
        <source>&amp;Ja</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>&amp;Nein</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
</context>
</TS>
