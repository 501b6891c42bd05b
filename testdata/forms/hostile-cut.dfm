object Form1: TForm
  Caption = 'Cut here